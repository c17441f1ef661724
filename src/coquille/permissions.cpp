/*
 * Answers two separate questions: whether a window's page may call a named facility, and whether a
 * path lies in the part of the disk the user opened up. The first rests on a map from operation to
 * grants, filled by accorder() and searched by verifier(), which compares origins as plain text in
 * the form origine_de() builds. The second sends paths through chemin_canonique() both when they
 * are granted and when they are checked, so the two sides can be compared directly. The two halves
 * share no state, and only the path scope takes a lock.
 */
#include "coquille/permissions.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <glib.h>

namespace kivo::coquille {

namespace fs = std::filesystem;

std::string origine_de(std::string_view uri) {
  GUri* u = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (u == nullptr) return {};
  std::string resultat;
  const char* schema = g_uri_get_scheme(u);
  const char* hote = g_uri_get_host(u);
  if (schema != nullptr && hote != nullptr && *hote != '\0') {
    resultat = std::string(schema) + "://" + hote;
    if (const int port = g_uri_get_port(u); port >= 0) resultat += ":" + std::to_string(port);
    std::transform(resultat.begin(), resultat.end(), resultat.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // `schema` and `hote` point into `u`, so it is released only once the text is built.
  g_uri_unref(u);
  return resultat;
}

void TablePermissions::accorder(std::string operation, Autorisation a) {
  entrees_[std::move(operation)].push_back(std::move(a));
}

Ou<void> TablePermissions::verifier(std::string_view operation, std::string_view label_fenetre,
                                    std::string_view origine) const {
  const std::string op(operation);
  auto it = entrees_.find(operation);
  if (it == entrees_.end()) return erreur("Opération « " + op + " » non autorisée");

  // Window and origin must match within the same grant: one grant for "main" from A and another
  // for "diffusion" from B do not let "main" call from B. This flag only picks which refusal text
  // is given.
  bool fenetre_listee = false;
  for (const auto& a : it->second) {
    const bool fenetre_ok = std::ranges::find(a.fenetres, label_fenetre) != a.fenetres.end();
    fenetre_listee = fenetre_listee || fenetre_ok;
    if (fenetre_ok && std::ranges::find(a.origines, origine) != a.origines.end()) return {};
  }
  if (!fenetre_listee)
    return erreur("Opération « " + op + " » non autorisée pour la fenêtre « " + std::string(label_fenetre) + " »");
  return erreur("Opération « " + op + " » non autorisée pour l'origine « " +
                (origine.empty() ? std::string("inconnue") : std::string(origine)) + " »");
}

bool TablePermissions::connue(std::string_view operation) const { return entrees_.contains(operation); }

std::vector<std::string> TablePermissions::operations() const {
  std::vector<std::string> v;
  for (const auto& [op, _] : entrees_) v.push_back(op);
  return v;
}

TablePermissions TablePermissions::application() {
  // Everything not listed is refused: no window move, resize, minimise,
  // maximise, title change or full screen, no file write, remove or watch,
  // no separate "confirm" dialog operation.
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> facilites = {
      {"magasin",
       {"ouvrir", "lire", "ecrire", "contient", "supprimer", "vider", "reinitialiser", "cles", "valeurs", "entrees",
        "taille", "recharger", "sauvegarder"}},
      {"coffre",
       {"initialiser", "creerClient", "chargerClient", "sauvegarder", "sauvegarderSecret", "ecrireEnregistrement",
        "lireEnregistrement", "supprimerEnregistrement", "executerProcedure"}},
      {"dialogue", {"message", "ouvrir", "enregistrer"}},
      {"fs", {"existe", "lireTexte", "lireOctets", "lireLignes", "lister", "creerDossier"}},
      {"evenement", {"emettre"}},
      {"fenetre", {"creer", "fermer", "focaliser", "toujoursDessus", "masquerBarreTaches", "label"}},
      {"app", {"infos", "chemins"}},
  };
  // Names are joined with a dot, "fs" and "existe" giving "fs.existe". A new facility operation
  // stays refused until it is added to the list above.
  TablePermissions t;
  for (const auto& [facilite, operations] : facilites)
    for (auto op : operations)
      t.accorder(std::string(facilite) + "." + std::string(op),
                 Autorisation{{"main", "diffusion"}, {std::string(ORIGINE_APPLICATION)}});
  return t;
}

// ---------------------------------------------------------------------------

Ou<fs::path> chemin_canonique(const fs::path& p) {
  if (p.empty()) return erreur("Chemin vide");
  // A relative path would be resolved against the working directory, so the same text could name
  // different files.
  if (!p.is_absolute()) return erreur("Chemin « " + p.string() + " » non absolu");
  std::error_code ec;
  // weakly_canonical resolves every link of the part that exists and folds
  // "." and ".." lexically in the rest, so a missing tail cannot climb out
  // through a link.
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) return erreur("Chemin « " + p.string() + " » illisible : " + ec.message());
  // A trailing separator would make "/a/b/" differ from "/a/b".
  if (!c.has_filename() && c.has_parent_path() && c != c.root_path()) c = c.parent_path();
  return c;
}

namespace {

// Compares whole components, not characters: "/a/b" covers "/a/b" and "/a/b/c" but not "/a/bc".
bool sous(const fs::path& dossier, const fs::path& p) {
  auto d = dossier.begin();
  auto c = p.begin();
  for (; d != dossier.end(); ++d, ++c) {
    if (c == p.end()) return false;
    if (d->empty() && std::next(d) == dossier.end()) return true;  // trailing separator
    if (*d != *c) return false;
  }
  return true;
}

}  // namespace

void PorteeFichiers::autoriser_fichier(const fs::path& p) {
  // Resolved before the lock is taken, so no disk access happens while it is held. A path that
  // cannot be resolved leaves the scope unchanged, without an error.
  auto c = chemin_canonique(p);
  if (!c) return;
  std::lock_guard l(verrou_);
  if (std::ranges::find(fichiers_, *c) == fichiers_.end()) fichiers_.push_back(std::move(*c));
}

void PorteeFichiers::autoriser_dossier(const fs::path& p) {
  auto c = chemin_canonique(p);
  if (!c) return;
  std::lock_guard l(verrou_);
  if (std::ranges::find(dossiers_, *c) == dossiers_.end()) dossiers_.push_back(std::move(*c));
}

void PorteeFichiers::autoriser(const fs::path& p) {
  std::error_code ec;
  // A failed test counts as "not a folder", which gives the narrower grant. No lock here: the
  // methods called take it themselves, and the mutex is not recursive.
  if (fs::is_directory(p, ec))
    autoriser_dossier(p);
  else
    autoriser_fichier(p);
}

Ou<fs::path> PorteeFichiers::verifier(const fs::path& p) const {
  auto c = chemin_canonique(p);
  if (!c) return erreur("Accès refusé : " + c.error());
  std::lock_guard l(verrou_);
  // The result is the path that was checked, so callers should open that one: going back to `p`
  // would follow its links again.
  if (std::ranges::find(fichiers_, *c) != fichiers_.end()) return *c;
  for (const auto& d : dossiers_)
    if (sous(d, *c)) return *c;
  return erreur("Accès refusé : « " + p.string() + " » est hors des fichiers choisis ou déposés");
}

void PorteeFichiers::vider() {
  std::lock_guard l(verrou_);
  fichiers_.clear();
  dossiers_.clear();
}

}  // namespace kivo::coquille
