#pragma once
// A fake Openverse over HTTPS (the test certificate): GET /v1/images/ answers
// the image search as the service documents it, and /images/... serve image
// bodies, with the misbehaviours the download must survive.
#include <memory>
#include <string>

#include "faux/certificat_test.h"
#include "faux/serveur_http.h"

namespace kivo::faux {

class FauxOpenverse {
 public:
  // Throws std::runtime_error when it cannot listen on 127.0.0.1.
  FauxOpenverse();

  std::string base() const;  // "https://127.0.0.1:<port>"
  const CertificatTest& certificat() const { return tls_; }
  ServeurHttpFaux& serveur() { return *serveur_; }

  // The search answer: two results (the second with the optional fields
  // missing or of another type) for any query but "vide", which gets an
  // object without results.
  static std::string reponse_recherche(int page);

 private:
  CertificatTest tls_;
  std::unique_ptr<ServeurHttpFaux> serveur_;
};

}  // namespace kivo::faux
