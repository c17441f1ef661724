#include "commun/json_strict.h"

#include "commun/json_lecture_rapide.h"
#include "commun/json_strict_vite.h"

#include <exception>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

namespace kivo::json_strict {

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
  // Nearly every text is valid: the fast pass reads it. What it does not
  // vouch for is read again below, so that verdicts and error texts stay
  // nlohmann's.
  if (auto vite = detail::lire_vite(texte, profondeur_max, static_cast<bool>(cle_en_double))) return std::move(*vite);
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

Ou<boost::json::value> analyser_vite(std::string_view texte, std::size_t profondeur_max,
                                     boost::json::storage_ptr memoire) {
  boost::json::parse_options options;
  // Boost counts the root as the first level: a document of depth
  // profondeur_max is refused, as by analyser().
  options.max_depth = profondeur_max;
  boost::system::error_code ec;
  auto v = boost::json::parse(boost::json::string_view(texte.data(), texte.size()), ec, std::move(memoire), options);
  if (!ec) return v;
  auto verdict = analyser(texte, profondeur_max);
  if (!verdict) return erreur(verdict.error());
  // Something nlohmann reads but Boost does not (a byte order mark, say).
  return erreur("JSON invalide : " + ec.message());
}

namespace {
// nlohmann's binary values never come out of a parse: this subtype marks text written here.
constexpr std::uint64_t SOUS_TYPE_TEXTE = 0x4a53;  // "JS"
}  // namespace

json texte_pret(std::string texte) {
  return json::binary(json::binary_t::container_type(texte.begin(), texte.end()), SOUS_TYPE_TEXTE);
}

std::optional<std::string_view> texte_pret_de(const json& valeur) {
  if (!valeur.is_binary()) return std::nullopt;
  const auto& b = valeur.get_binary();
  if (!b.has_subtype() || b.subtype() != SOUS_TYPE_TEXTE) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace kivo::json_strict
