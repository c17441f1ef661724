#pragma once
// A fake Openverse over HTTPS (the test certificate): GET /v1/images/ answers
// the image search as the service documents it, and /images/... serve image
// bodies, with the misbehaviours the download must survive.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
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

  // From then on the search answers pages of 12 out of a catalogue of
  // `nombre` plain-colour images served here: result n (from 0) has `url`
  // /images/<n>.png (640x360) and `thumbnail` /v1/images/<id>/thumb/
  // (160x90), both of colour `couleur(n)`; result 1 is titled "Cat". The
  // queries "vide" and "panne" keep their answers.
  void servir_catalogue(std::size_t nombre);
  static std::array<std::uint8_t, 3> couleur(std::size_t n);

  // How the catalogue's thumbnails answer (full images are not affected).
  enum class PanneVignettes { aucune, erreur_500, silence };
  void panne_vignettes(PanneVignettes p);

  // The endpoints file (its "openverse" entry aimed here) for the
  // dashboard's option; written on first use, removed with the fake.
  const std::filesystem::path& fichier_points_acces();

  ~FauxOpenverse();

 private:
  struct Catalogue;
  CertificatTest tls_;
  std::shared_ptr<Catalogue> catalogue_;
  std::unique_ptr<ServeurHttpFaux> serveur_;
  std::filesystem::path fichier_;
};

// A plain-colour RGB PNG (uncompressed deflate blocks: no zlib needed).
std::string png_uni(std::uint32_t largeur, std::uint32_t hauteur, std::array<std::uint8_t, 3> rgb);

}  // namespace kivo::faux
