/*
 * Answers a page's requests to test, read and list files and to create folders. facilite_fs posts
 * each request to the blocking pool, where operation checks the path against the file scope,
 * dispatches on the operation name and returns a result that is sent from the pool thread. The
 * scope is shared by reference with those threads, so it must outlive every posted task.
 */
#include <fstream>
#include <iterator>
#include <system_error>

#include <boost/asio/post.hpp>
#include <glib.h>

#include "commun/encodage.h"
#include "coquille/facilites/standard.h"
#include "execution/runtime.h"

namespace kivo::coquille {

namespace fs = std::filesystem;

namespace {

// Whole files travel through the bridge as one JSON string.
constexpr std::uintmax_t TAILLE_MAX_LECTURE = 64ull * 1024 * 1024;

Ou<std::string> lire_fichier(const fs::path& p) {
  std::error_code ec;
  // Measured before reading, so an oversized file is refused without being loaded. Exactly 64 MiB
  // still passes.
  const auto taille = fs::file_size(p, ec);
  if (ec) return erreur("Lecture de « " + p.string() + " » impossible : " + ec.message());
  if (taille > TAILLE_MAX_LECTURE)
    return erreur("Lecture de « " + p.string() + " » refusée : fichier trop volumineux (" + std::to_string(taille) +
                  " octets, 64 Mio au plus)");
  std::ifstream f(p, std::ios::binary);
  if (!f) return erreur("Lecture de « " + p.string() + " » impossible : fichier illisible");
  std::string contenu{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  if (f.bad()) return erreur("Lecture de « " + p.string() + " » impossible : erreur de lecture");
  return contenu;
}

Ou<std::string> lire_texte(const fs::path& p) {
  auto c = lire_fichier(p);
  if (!c) return c;
  // With an explicit length, GLib also rejects zero bytes, so a file containing one is refused as
  // text.
  if (!g_utf8_validate(c->data(), static_cast<gssize>(c->size()), nullptr))
    return erreur("Lecture de « " + p.string() + " » impossible : ce n'est pas du texte UTF-8");
  return c;
}

Resultat operation(PorteeFichiers& portee, const AppelFacilite& a) {
  auto chemin = a.arg<std::string>("chemin");
  if (!chemin) return erreur(chemin.error());
  // Everything below works on the path returned by this check, not on the raw argument.
  auto p = portee.verifier(fs::path(*chemin));
  if (!p) return erreur(p.error());
  const std::string& op = a.operation;
  std::error_code ec;

  // A failed lookup answers false rather than an error.
  if (op == "existe") return fs::exists(*p, ec);
  if (op == "lireTexte") {
    auto t = lire_texte(*p);
    if (!t) return erreur(t.error());
    return std::move(*t);
  }
  if (op == "lireOctets") {
    auto o = lire_fichier(*p);
    if (!o) return erreur(o.error());
    return encodage::base64_encoder(*o);
  }
  if (op == "lireLignes") {
    auto t = lire_texte(*p);
    if (!t) return erreur(t.error());
    json lignes = json::array();
    std::string_view reste(*t);
    // "a\r\nb\n" gives ["a", "b"]: the final newline adds no empty line. "a\n\n" gives ["a", ""],
    // and an empty file gives [].
    while (!reste.empty()) {
      const auto fin = reste.find('\n');
      std::string_view ligne = reste.substr(0, fin);
      if (ligne.ends_with('\r')) ligne.remove_suffix(1);
      lignes.push_back(std::string(ligne));
      if (fin == std::string_view::npos) break;
      reste.remove_prefix(fin + 1);
    }
    return lignes;
  }
  if (op == "lister") {
    json entrees = json::array();
    fs::directory_iterator it(*p, ec);
    if (ec) return erreur("Liste de « " + p->string() + " » impossible : " + ec.message());
    for (const auto& e : it) {
      // With error codes, an entry that cannot be examined is listed with false instead of
      // throwing. The first two tests follow links, so a link to a folder has both "estDossier"
      // and "estLien" true.
      std::error_code e1, e2, e3;
      entrees.push_back({{"nom", e.path().filename().string()},
                         {"estDossier", e.is_directory(e1)},
                         {"estFichier", e.is_regular_file(e2)},
                         {"estLien", e.is_symlink(e3)}});
    }
    return entrees;
  }
  if (op == "creerDossier") {
    // Missing parents are created too, and a folder that already exists counts as success.
    fs::create_directories(*p, ec);
    if (ec) return erreur("Création du dossier « " + p->string() + " » impossible : " + ec.message());
    return nullptr;
  }
  return erreur(a.texte_operation_inconnue());
}

}  // namespace

Facilite facilite_fs(PorteeFichiers& portee) {
  return [&portee](AppelFacilite a) {
    boost::asio::post(execution::pool_bloquant(), [&portee, a = std::move(a)]() mutable {
      Resultat r = operation(portee, a);
      // File names on disk need not be UTF-8; the bridge's encoder reports it.
      a.repondre(std::move(r));
    });
  };
}

}  // namespace kivo::coquille
