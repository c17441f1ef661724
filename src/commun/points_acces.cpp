/*
 * Keeps one process-wide record of outside addresses behind a mutex and builds replacements from
 * JSON. lire_fichier passes the whole file to depuis_json, which starts from the default values
 * and overwrites the fields present. Neither touches the shared record: remplacer installs a
 * result, and actuels hands out copies.
 */
#include "commun/points_acces.h"

#include <fstream>
#include <optional>
#include <mutex>
#include <sstream>

#include "commun/json_strict.h"

namespace kivo::points_acces {

namespace {

std::mutex VERROU;
PointsAcces ACTUELS;

// An absolute address of that scheme with a host; no credentials or spaces.
bool adresse_valide(std::string_view url, std::string_view schema) {
  const std::string prefixe = std::string(schema) + "://";
  if (!url.starts_with(prefixe) || url.size() == prefixe.size()) return false;
  // Unsigned, so that UTF-8 bytes above 0x7f do not turn negative and fail the <= 0x20 test.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  const auto hote = url.substr(prefixe.size(), url.find('/', prefixe.size()) - prefixe.size());
  return !hote.empty() && hote.find('@') == std::string_view::npos;
}

}  // namespace

PointsAcces actuels() {
  std::lock_guard l(VERROU);
  return ACTUELS;
}

void remplacer(PointsAcces p) {
  std::lock_guard l(VERROU);
  ACTUELS = std::move(p);
}

Ou<PointsAcces> depuis_json(std::string_view texte) {
  // Passing this callback is what makes analyser refuse repeated keys.
  auto doc = json_strict::analyser(texte, 8, [](std::string_view cle) {
    return "clé « " + std::string(cle) + " » en double";
  });
  if (!doc) return erreur("Points d'accès invalides : " + doc.error());
  if (!doc->is_object()) return erreur("Points d'accès invalides : objet attendu");
  PointsAcces p;
  struct Champ {
    const char* nom;
    std::string PointsAcces::*membre;
    const char* schema;  // nullptr: not an address
  };
  static const Champ CHAMPS[] = {
      {"twitch_oauth", &PointsAcces::twitch_oauth, "https"},
      {"twitch_helix", &PointsAcces::twitch_helix, "https"},
      {"twitch_activation", &PointsAcces::twitch_activation, "https"},
      {"twitch_chat", &PointsAcces::twitch_chat, "wss"},
      {"openverse", &PointsAcces::openverse, "https"},
      {"twitch_client_id", &PointsAcces::twitch_client_id, nullptr},
  };
  for (const auto& [cle, valeur] : doc->items()) {
    const Champ* champ = nullptr;
    for (const auto& c : CHAMPS)
      if (cle == c.nom) champ = &c;
    if (champ == nullptr) return erreur("Points d'accès invalides : clé inconnue « " + cle + " »");
    if (!valeur.is_string() || valeur.get_ref<const std::string&>().empty())
      return erreur("Points d'accès invalides : « " + cle + " » doit être un texte non vide");
    std::string v = valeur.get<std::string>();
    if (champ->schema != nullptr) {
      while (v.ends_with('/')) v.pop_back();
      if (!adresse_valide(v, champ->schema))
        return erreur("Points d'accès invalides : « " + cle + " » doit être une adresse " + champ->schema);
    }
    // Writes to the local record, so an error on a later key discards it whole.
    p.*(champ->membre) = std::move(v);
  }
  return p;
}

Ou<PointsAcces> lire_fichier(const std::filesystem::path& fichier) {
  std::ifstream f(fichier, std::ios::binary);
  if (!f) return erreur("Points d'accès : impossible de lire " + fichier.string());
  std::ostringstream tout;
  tout << f.rdbuf();
  return depuis_json(tout.str());
}

}  // namespace kivo::points_acces
