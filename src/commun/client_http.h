#pragma once
// The one HTTP client (libcurl): http and https only, certificate and host
// checks on, time-outs, a size cap enforced while the body streams, proxies
// from the environment. A non-2xx status is a normal answer; only transport
// failures are errors.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"

namespace kivo::http {

struct PartieMultipart {
  std::string nom;
  std::string contenu;
  std::optional<std::string> nom_fichier;  // sent as a file part when present
  std::string type_contenu;                // empty: libcurl's default
};

struct RequeteHttp {
  std::string methode = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::vector<std::pair<std::string, std::string>> parametres;  // appended to the query, URL-encoded
  std::optional<std::string> corps;
  std::string type_contenu;  // Content-Type of `corps` (e.g. "application/json")
  std::vector<PartieMultipart> parties;  // a multipart/form-data body when not empty
  std::chrono::milliseconds delai{15000};
  std::chrono::milliseconds delai_connexion{10000};
  std::size_t taille_max = 16 * 1024 * 1024;
  bool suivre_redirections = true;
  // https only, for the first address and for every redirect.
  bool https_seulement = false;
  // An answer whose body crosses `taille_max` comes back with `depassement`
  // set (headers and status kept, no body) instead of as an error.
  bool signaler_depassement = false;
};

struct ReponseHttp {
  long statut = 0;
  std::vector<std::pair<std::string, std::string>> entetes;  // of the last response, in order
  std::string corps;
  std::string url_finale;
  bool depassement = false;  // see RequeteHttp::signaler_depassement

  bool succes() const { return statut >= 200 && statut < 300; }
  // The first header of that name (case-insensitive).
  std::optional<std::string> entete(std::string_view nom) const;
};

// Sets a body from a JSON value (serialised, type "application/json").
void corps_json(RequeteHttp& requete, const json& valeur);

// Blocking transfer: call it from the blocking pool.
Ou<ReponseHttp> executer(const RequeteHttp& requete);
// The same, on the blocking pool; resumes on the caller's executor.
boost::asio::awaitable<Ou<ReponseHttp>> envoyer(RequeteHttp requete);

// A CA bundle used instead of the system's (test endpoints); empty restores the default.
void definir_fichier_ca(const std::filesystem::path& fichier);

}  // namespace kivo::http
