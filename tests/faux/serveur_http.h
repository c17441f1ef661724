#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: handlers by method and path,
// chosen status and headers, and misbehaviours on demand (a late answer, no
// answer at all, a late body, an endless body). Runs on its own thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::faux {

struct RequeteRecue {
  std::string methode;
  std::string cible;    // path and query as sent
  std::string chemin;   // path only
  std::string requete;  // query without "?" (still encoded)
  std::vector<std::pair<std::string, std::string>> entetes;
  std::string corps;
  std::size_t connexion = 0;  // which connection it came on: 1 for the first accepted
  std::chrono::steady_clock::time_point recue_a{};  // when its head was read

  std::optional<std::string> entete(std::string_view nom) const;  // case-insensitive
};

struct ReponseFaux {
  int statut = 200;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::string corps;
  std::chrono::milliseconds attente{0};  // before answering
  std::chrono::milliseconds attente_corps{0};  // between the headers and the body
  bool sans_reponse = false;             // read the request, then never answer
  bool corps_infini = false;             // a chunked body that never ends
  bool coupe = false;                    // announces the whole body, sends half of it, closes
  std::optional<std::size_t> longueur_annoncee;  // with `coupe`: the Content-Length sent instead

  static ReponseFaux texte(std::string corps, int statut = 200);
  static ReponseFaux json(std::string corps, int statut = 200);
};

using Gestionnaire = std::function<ReponseFaux(const RequeteRecue&)>;

struct CertificatTest;

class ServeurHttpFaux {
 public:
  // Binds 127.0.0.1 on a free port; throws std::runtime_error when it cannot.
  // With a certificate the server speaks HTTPS only.
  ServeurHttpFaux();
  explicit ServeurHttpFaux(const CertificatTest& tls);
  ~ServeurHttpFaux();
  ServeurHttpFaux(const ServeurHttpFaux&) = delete;
  ServeurHttpFaux& operator=(const ServeurHttpFaux&) = delete;

  // `methode` "*" matches any method. Unknown paths get 404.
  void route(std::string methode, std::string chemin, Gestionnaire g);
  std::uint16_t port() const;
  std::string url(std::string_view chemin = "/") const;  // "http(s)://127.0.0.1:<port><chemin>"
  std::vector<RequeteRecue> requetes() const;             // in arrival order
  // Bytes of body sent so far on endless bodies (to see that a client stopped reading).
  std::size_t octets_infinis_envoyes() const;

 private:
  void ouvrir(const CertificatTest* tls);
  struct Etat;
  std::shared_ptr<Etat> etat_;
};

}  // namespace kivo::faux
