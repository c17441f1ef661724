/*
 * Imitates the Openverse image search over HTTPS on the local machine, with PNG images built in
 * memory. Searches get a fixed answer until servir_catalogue sets a number of images; after that
 * they page through invented entries whose addresses lead back to this server. The image count and
 * the thumbnail failure mode sit in a Catalogue shared with the route handlers, so a change
 * reaches routes already registered. fichier_points_acces writes the server's address to a JSON
 * file for the client, and the destructor removes it.
 */
#include "faux/faux_openverse.h"

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "commun/encodage.h"

namespace kivo::faux {

// Handlers hold this through a shared_ptr, so it lives as long as they do; the atomics let a test
// change a value while a request reads it.
struct FauxOpenverse::Catalogue {
  std::atomic<std::size_t> nombre{0};
  std::atomic<PanneVignettes> panne{PanneVignettes::aucune};
};

namespace {

// The CRC-32 that PNG blocks carry, one byte at a time through a table built on the first call.
// "IEND" gives 0xAE426082, and empty input gives 0.
std::uint32_t crc32(std::string_view octets) {
  static const auto TABLE = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char o : octets) c = TABLE[(c ^ o) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, as PNG wants: 640 becomes 00 00 02 80.
void ajouter_u32(std::string& s, std::uint32_t v) {
  for (int decalage = 24; decalage >= 0; decalage -= 8) s.push_back(static_cast<char>((v >> decalage) & 0xFF));
}

// The length counts the data alone, while the CRC covers type and data together. An empty IEND
// therefore takes 12 bytes.
void ajouter_bloc(std::string& png, std::string_view type, std::string_view donnees) {
  ajouter_u32(png, static_cast<std::uint32_t>(donnees.size()));
  std::string t(type);
  t.append(donnees);
  png.append(t);
  ajouter_u32(png, crc32(t));
}

// The value of `cle` in an encoded query string, still encoded.
std::string valeur_requete(std::string_view requete, std::string_view cle) {
  // In "q=cat&page=2" the key "page" gives "2". The '=' must follow the key directly, so "page"
  // does not match "page_size=12". The first match wins; a missing key gives an empty string.
  std::size_t debut = 0;
  while (debut <= requete.size()) {
    std::size_t fin = requete.find('&', debut);
    if (fin == std::string_view::npos) fin = requete.size();
    std::string_view paire = requete.substr(debut, fin - debut);
    if (paire.starts_with(cle) && paire.size() > cle.size() && paire[cle.size()] == '=')
      return std::string(paire.substr(cle.size() + 1));
    debut = fin + 1;
  }
  return {};
}

// Search results and thumbnail routes both build their addresses from this id, so they agree.
std::string id_catalogue(std::size_t n) { return "catalogue-" + std::to_string(n); }

}  // namespace

std::string png_uni(std::uint32_t largeur, std::uint32_t hauteur, std::array<std::uint8_t, 3> rgb) {
  std::string brut;
  // One filter byte per row, then three bytes per pixel: 640 by 360 makes 1921 * 360 = 691560
  // bytes.
  brut.reserve((1 + 3 * std::size_t{largeur}) * hauteur);
  for (std::uint32_t y = 0; y < hauteur; ++y) {
    brut.push_back('\0');  // no filter
    for (std::uint32_t x = 0; x < largeur; ++x)
      for (auto c : rgb) brut.push_back(static_cast<char>(c));
  }
  // zlib stream of stored blocks, then the Adler-32 of the raw bytes.
  std::string z = "\x78\x01";
  // A stored block has a 16-bit length, hence at most 65535 bytes; the 691560 bytes above take 11
  // blocks. The i == 0 case still writes one final block when there are no pixels.
  for (std::size_t i = 0; i < brut.size() || i == 0; i += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, brut.size() - i);
    // The first byte marks the last block. Then come the length, low byte first, and its
    // complement, which a decoder checks.
    z.push_back(i + n >= brut.size() ? '\x01' : '\x00');
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(brut, i, n);
    if (brut.empty()) break;
  }
  // Both sums are reduced at each step, so they cannot overflow. For "abc", a ends at 295 and b at
  // 589, giving 0x024D0127, written high byte first unlike the block lengths.
  std::uint32_t a = 1, b = 0;
  for (unsigned char o : brut) {
    a = (a + o) % 65521;
    b = (b + a) % 65521;
  }
  ajouter_u32(z, (b << 16) | a);

  std::string entete;
  ajouter_u32(entete, largeur);
  ajouter_u32(entete, hauteur);
  // The explicit 5 is needed: without it the append would stop at the first zero byte.
  entete.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  ajouter_bloc(png, "IHDR", entete);
  ajouter_bloc(png, "IDAT", z);
  ajouter_bloc(png, "IEND", "");
  return png;
}

std::string FauxOpenverse::reponse_recherche(int page) {
  nlohmann::json complet = {
      {"id", "4bc43a04-ef46-4544-a0c1-63c63f56e276"},
      {"title", "Chat noir"},
      {"indexed_on", "2020-04-26T12:13:35.571621Z"},
      {"foreign_landing_url", "https://www.flickr.com/photos/76621082@N00/3525616224"},
      {"url", "https://live.staticflickr.com/3550/3525616224_f5bb2bb49e_b.jpg"},
      {"creator", "mrpattersonsir"},
      {"creator_url", "https://www.flickr.com/photos/76621082@N00"},
      {"license", "by"},
      {"license_version", "2.0"},
      {"license_url", "https://creativecommons.org/licenses/by/2.0/"},
      {"provider", "flickr"},
      {"source", "flickr"},
      {"category", "photograph"},
      {"filesize", nullptr},
      {"filetype", "jpg"},
      {"tags", nlohmann::json::array()},
      {"attribution", "\"Chat noir\" by mrpattersonsir is licensed under CC BY 2.0."},
      {"fields_matched", {"title"}},
      {"mature", false},
      {"height", 683},
      {"width", 1024},
      {"thumbnail", "https://api.openverse.org/v1/images/4bc43a04-ef46-4544-a0c1-63c63f56e276/thumb/"},
      {"detail_url", "https://api.openverse.org/v1/images/4bc43a04-ef46-4544-a0c1-63c63f56e276/"},
      {"related_url", "https://api.openverse.org/v1/images/4bc43a04-ef46-4544-a0c1-63c63f56e276/related/"},
      {"unstable__sensitivity", nlohmann::json::array()},
  };
  // An awkward entry beside the complete one: null title, empty creator, fractional width,
  // negative height and no addresses. It shows how a client treats poor data.
  nlohmann::json partiel = {{"id", "b2"}, {"title", nullptr}, {"creator", ""}, {"width", 12.5}, {"height", -3}};
  nlohmann::json r = {{"result_count", 240},
                      {"page_count", 20},
                      {"page_size", 12},
                      {"page", page},
                      {"results", {complet, partiel}},
                      {"warnings", nlohmann::json::array()}};
  return r.dump();
}

FauxOpenverse::FauxOpenverse()
    : tls_(CertificatTest::generer()),
      catalogue_(std::make_shared<Catalogue>()),
      serveur_(std::make_unique<ServeurHttpFaux>(tls_)) {
  // Needs serveur_ already built, since the address contains its port. Handlers capture this
  // string by value and so do not depend on `this`.
  const std::string base = this->base();
  serveur_->route("GET", "/v1/images/", [c = catalogue_, base](const RequeteRecue& q) {
    // The '&' is part of the match: q must come first and be followed by another parameter. This
    // answer has no "results" key at all.
    if (q.requete.starts_with("q=vide&")) return ReponseFaux::json(R"({"warnings": []})");
    if (q.requete.starts_with("q=panne&"))
      return ReponseFaux::json(R"({"detail":")" + std::string(300, 'e') + R"("})", 503);
    int page = 1;
    // A missing or non-numeric page makes stoi throw and leaves 1; zero and negative pages are
    // raised to 1.
    try {
      page = std::max(1, std::stoi(valeur_requete(q.requete, "page")));
    } catch (const std::exception&) {
    }
    const std::size_t nombre = c->nombre.load();
    if (nombre == 0) return ReponseFaux::json(reponse_recherche(page));

    // The catalogue, twelve to a page, as the service pages its results.
    nlohmann::json resultats = nlohmann::json::array();
    // With 30 images, page 2 covers n = 12 to 23, page 3 covers 24 to 29, and page 4 is an empty
    // list.
    for (std::size_t n = std::size_t(page - 1) * 12; n < nombre && n < std::size_t(page) * 12; ++n) {
      const std::string id = id_catalogue(n);
      const std::string titre = n == 1 ? "Cat" : "Image " + std::to_string(n + 1);
      const std::string auteur = "Auteur " + std::to_string(n + 1);
      resultats.push_back({{"id", id},
                           {"title", titre},
                           {"foreign_landing_url", base + "/photos/" + std::to_string(n)},
                           {"url", base + "/images/" + std::to_string(n) + ".png"},
                           {"creator", auteur},
                           {"creator_url", base + "/auteurs/" + std::to_string(n)},
                           {"license", n % 2 ? "by-sa" : "by"},
                           {"license_version", "4.0"},
                           {"license_url", "https://creativecommons.org/licenses/by/4.0/"},
                           {"provider", "faux"},
                           {"source", "faux"},
                           {"filetype", "png"},
                           {"attribution", "\"" + titre + "\" by " + auteur + " is licensed under CC BY 4.0."},
                           {"height", 360},
                           {"width", 640},
                           {"thumbnail", base + "/v1/images/" + id + "/thumb/"},
                           {"detail_url", base + "/v1/images/" + id + "/"}});
    }
    // Adding 11 rounds the page count up: 30 images give 41 / 12 = 3 pages, 24 give 2.
    nlohmann::json r = {{"result_count", nombre},
                        {"page_count", (nombre + 11) / 12},
                        {"page_size", 12},
                        {"page", page},
                        {"results", resultats},
                        {"warnings", nlohmann::json::array()}};
    return ReponseFaux::json(r.dump());
  });
}

FauxOpenverse::~FauxOpenverse() {
  if (!fichier_.empty()) {
    // The error_code overload keeps the destructor from throwing if the file is already gone.
    std::error_code ec;
    std::filesystem::remove(fichier_, ec);
  }
}

// Image 0 is (40, 90, 170) and image 1 is (107, 239, 207). As 67 is odd, red takes 256 different
// values before repeating, so the first 256 images differ in colour.
std::array<std::uint8_t, 3> FauxOpenverse::couleur(std::size_t n) {
  return {static_cast<std::uint8_t>((n * 67 + 40) % 256), static_cast<std::uint8_t>((n * 149 + 90) % 256),
          static_cast<std::uint8_t>((n * 37 + 170) % 256)};
}

void FauxOpenverse::servir_catalogue(std::size_t nombre) {
  // Starts at the current count so that existing routes are not added again: 12 and then 30 adds
  // images 12 to 29.
  for (std::size_t n = catalogue_->nombre.load(); n < nombre; ++n) {
    // Each picture is encoded once here and kept in its handler, so requests just copy the
    // finished response.
    auto image = [rgb = couleur(n)](std::uint32_t l, std::uint32_t h) {
      ReponseFaux r;
      r.entetes.emplace_back("Content-Type", "image/png");
      r.corps = png_uni(l, h, rgb);
      return r;
    };
    serveur_->route("GET", "/images/" + std::to_string(n) + ".png",
                    [pleine = image(640, 360)](const RequeteRecue&) { return pleine; });
    serveur_->route("GET", "/v1/images/" + id_catalogue(n) + "/thumb/",
                    [c = catalogue_, vignette = image(160, 90)](const RequeteRecue&) {
                      // Read on each request, so panne_vignettes takes effect without new routes.
                      // Full-size images and searches ignore it.
                      switch (c->panne.load()) {
                        case PanneVignettes::erreur_500: return ReponseFaux::texte("panne", 500);
                        case PanneVignettes::silence: {
                          ReponseFaux r = vignette;
                          r.sans_reponse = true;
                          return r;
                        }
                        case PanneVignettes::aucune: break;
                      }
                      return vignette;
                    });
  }
  // Raised after the routes exist, so a search does not list an image that cannot be fetched yet.
  // The maximum means a smaller number never shrinks the catalogue.
  catalogue_->nombre = std::max(catalogue_->nombre.load(), nombre);
}

void FauxOpenverse::panne_vignettes(PanneVignettes p) { catalogue_->panne = p; }

const std::filesystem::path& FauxOpenverse::fichier_points_acces() {
  if (fichier_.empty()) {
    // Written on the first call; later calls return the same path. The random part keeps servers
    // running side by side apart.
    fichier_ = std::filesystem::temp_directory_path() /
               ("faux-openverse-" + encodage::hex(encodage::octets_aleatoires(6)) + ".json");
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the path is returned.
    std::ofstream(fichier_) << nlohmann::json({{"openverse", base() + "/v1"}}).dump();
  }
  return fichier_;
}

std::string FauxOpenverse::base() const { return "https://127.0.0.1:" + std::to_string(serveur_->port()); }

}  // namespace kivo::faux
