// Frozen copy for bench_obs_requetes (see client.h): main at a3b5d05, renamed.
#include "json_strict.h"

#include <exception>
#include <string>
#include <vector>

namespace kivo::ancien::json_strict {

namespace {
struct TropProfond {};
struct CleEnDouble {
  std::string cle;
};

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

Ou<json> analyser(std::string_view texte, std::size_t profondeur_max,
                  const std::function<std::string(std::string_view cle)>& cle_en_double) {
  // The callback sees every container opening with its depth (0 for the
  // root); giving up there bounds both the time and the memory spent on a
  // hostile document. The keys already seen, per open object, when a key
  // given twice must be refused.
  std::vector<std::vector<std::string>> cles;
  auto garde = [&](int profondeur, json::parse_event_t evenement, json& valeur) {
    switch (evenement) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (static_cast<std::size_t>(profondeur) >= profondeur_max) throw TropProfond{};
        if (cle_en_double && evenement == json::parse_event_t::object_start) cles.emplace_back();
        break;
      case json::parse_event_t::key:
        if (cle_en_double) {
          const auto& cle = valeur.get_ref<const std::string&>();
          auto& vues = cles.back();
          for (const auto& c : vues)
            if (c == cle) throw CleEnDouble{cle};
          vues.push_back(cle);
        }
        break;
      case json::parse_event_t::object_end:
        if (cle_en_double && !cles.empty()) cles.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return json::parse(texte.begin(), texte.end(), garde);
  } catch (const CleEnDouble& d) {
    return erreur(cle_en_double(d.cle));
  } catch (const TropProfond&) {
    return erreur("JSON invalide : imbrication trop profonde (plus de " + std::to_string(profondeur_max) + " niveaux)");
  } catch (const std::exception& e) {
    return erreur("JSON invalide : " + cause(e.what()));
  }
}

std::string texte_json(const json& valeur) { return valeur.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace kivo::ancien::json_strict
