#include "commun/json_strict.h"

#include <exception>
#include <string>

namespace kivo::json_strict {

namespace {
struct TropProfond {};

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// bracketed code says nothing to a user.
std::string cause(const char* what) {
  std::string_view t(what);
  if (t.starts_with("[json.exception.")) {
    auto fin = t.find("] ");
    if (fin != std::string_view::npos) t.remove_prefix(fin + 2);
  }
  return std::string(t);
}
}  // namespace

Ou<json> analyser(std::string_view texte, std::size_t profondeur_max) {
  // The callback sees every container opening with its depth (0 for the
  // root); giving up there bounds both the time and the memory spent on a
  // hostile document.
  auto garde = [profondeur_max](int profondeur, json::parse_event_t evenement, json&) {
    if ((evenement == json::parse_event_t::object_start || evenement == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(profondeur) >= profondeur_max)
      throw TropProfond{};
    return true;
  };
  try {
    return json::parse(texte.begin(), texte.end(), garde);
  } catch (const TropProfond&) {
    return erreur("JSON invalide : imbrication trop profonde (plus de " + std::to_string(profondeur_max) + " niveaux)");
  } catch (const json::parse_error& e) {
    return erreur("JSON invalide : " + cause(e.what()));
  } catch (const std::exception& e) {
    return erreur("JSON invalide : " + cause(e.what()));
  }
}

}  // namespace kivo::json_strict
