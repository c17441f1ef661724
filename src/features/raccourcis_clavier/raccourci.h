#pragma once
// A global shortcut as the page sends it: the action id, the key code as the
// browser's keyboard events name it ("KeyA", "F5") and the modifiers.
#include <string>

#include "commun/arguments.h"

namespace kivo::raccourcis_clavier {

struct Raccourci {
  std::string id;
  std::string code;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

}  // namespace kivo::raccourcis_clavier

namespace kivo::arguments {
template <>
struct Decodeur<raccourcis_clavier::Raccourci> {
  static Ou<raccourcis_clavier::Raccourci> decoder(const json& v) {
    if (!v.is_object()) return erreur(detail::attendu("objet raccourci", v));
    raccourcis_clavier::Raccourci r;
    auto id = lire<std::string>(v, "id");
    if (!id) return erreur("id : " + id.error());
    auto code = lire<std::string>(v, "code");
    if (!code) return erreur("code : " + code.error());
    r.id = *id;
    r.code = *code;
    // Modifiers default to false when the page leaves them out.
    for (auto [cle, champ] : {std::pair{"ctrl", &r.ctrl}, {"shift", &r.shift}, {"alt", &r.alt}, {"meta", &r.meta}}) {
      auto m = lire<std::optional<bool>>(v, cle);
      if (!m) return erreur(std::string(cle) + " : " + m.error());
      *champ = m->value_or(false);
    }
    return r;
  }
};
}  // namespace kivo::arguments
