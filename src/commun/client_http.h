#pragma once
// The one HTTP client (libcurl): http and https only, certificate and host
// checks on, time-outs, a size cap enforced while the body streams, proxies
// from the environment. A non-2xx status is a normal answer; only transport
// failures are errors, and they say what kind of failure they are.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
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
  // Redirects are followed only within the first address's scheme, host and
  // port; one elsewhere is the answer, not followed (body and credentials
  // never leave the service).
  bool redirections_meme_origine = false;
  // https only, for the first address and for every redirect.
  bool https_seulement = false;
  // false: the transfer stops once the final response's headers are in; its
  // body is never read (the answer has an empty `corps`).
  bool lire_corps = true;
};

struct ReponseHttp {
  long statut = 0;
  std::vector<std::pair<std::string, std::string>> entetes;  // of the last response, in order
  std::string corps;
  std::string url_finale;

  bool succes() const { return statut >= 200 && statut < 300; }
  // The first header of that name (case-insensitive).
  std::optional<std::string> entete(std::string_view nom) const;
};

// What stopped a transfer. Callers branch on this, never on the text.
enum class GenreErreurHttp {
  delai,             // the time-out ran out
  connexion,         // the peer could not be reached (refused, unreachable)
  hote_inconnu,      // the host name did not resolve
  trop_volumineux,   // the body passed `taille_max`
  tls,               // TLS handshake or certificate check failed
  requete_invalide,  // refused before sending: address, scheme, method or header
  autre,
};

struct ErreurHttp {
  GenreErreurHttp genre = GenreErreurHttp::autre;
  std::string texte;  // French, shown as it is
  // The status of a response that did arrive, when the failure came while
  // reading its body; 0 when no response arrived.
  long statut_recu = 0;
  // trop_volumineux: the Content-Length that response announced, if any.
  std::optional<std::uint64_t> longueur_annoncee;

  // For callers that only pass the text on.
  operator const std::string&() const { return texte; }
};

using ResultatHttp = std::expected<ReponseHttp, ErreurHttp>;

// The scheme, host and port of an address (port filled in from the scheme).
struct Origine {
  std::string schema;  // lower case
  std::string hote;    // lower case, IPv6 without brackets
  long port = 0;
  bool operator==(const Origine&) const = default;
};
std::optional<Origine> origine(const std::string& url);
// 127.0.0.0/8, ::1 and "localhost".
bool hote_local(std::string_view hote);

// Sets a body from a JSON value (serialised, type "application/json").
void corps_json(RequeteHttp& requete, const json& valeur);
// Sets an URL-encoded form body (type "application/x-www-form-urlencoded").
void corps_formulaire(RequeteHttp& requete, const std::vector<std::pair<std::string, std::string>>& champs);

// Blocking transfer: call it from the blocking pool.
ResultatHttp executer(const RequeteHttp& requete);
// The same, on the blocking pool; resumes on the caller's executor.
boost::asio::awaitable<ResultatHttp> envoyer(RequeteHttp requete);

// A CA bundle used instead of the system's (test endpoints); empty restores the default.
void definir_fichier_ca(const std::filesystem::path& fichier);
// The CA bundle in force (empty: the system's), for the other TLS clients.
std::filesystem::path fichier_ca();

}  // namespace kivo::http
