/*
 * Shows native message boxes and file choosers for a page's request and answers that request once
 * the user has responded. facilite_dialogue finds the parent window and dispatches on the
 * operation name; argument errors are answered at once, before anything is shown. For a chooser,
 * the request moves into a heap-allocated Choix that travels as signal data, and reponse_choix
 * takes it back, adds the picks to the file scope and replies. The scope is held by reference
 * throughout, so it must outlive the facility and any open chooser.
 */
#include <cctype>
#include <memory>

#include <gtk/gtk.h>

#include "coquille/facilites/boite_message.h"
#include "coquille/facilites/standard.h"

namespace kivo::coquille {

namespace {

// "*.[pP][nN][gG]": GTK 3's patterns are case-sensitive.
std::string motif(std::string ext) {
  while (!ext.empty() && (ext.front() == '.' || ext.front() == '*')) ext.erase(0, 1);
  // An extension made only of dots and stars, such as "*" or "*.*", is stripped to nothing above
  // and matches every file.
  if (ext.empty()) return "*";
  std::string m = "*.";
  // The byte is unsigned because std::isalpha is undefined for negative values, which accented
  // UTF-8 letters would give where char is signed. ".tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      m += '[';
      m += static_cast<char>(std::tolower(c));
      m += static_cast<char>(std::toupper(c));
      m += ']';
    } else if (c == '[' || c == ']' || c == '?' || c == '*') {
      // A pattern character inside an extension matches exactly one character, so it can neither
      // open a bracket set nor match a run of any length.
      m += '?';
    } else {
      m += static_cast<char>(c);
    }
  }
  return m;
}

// [{nom, extensions: ["png", "jpg"]}] -> file filters.
Ou<void> ajouter_filtres(GtkFileChooser* choix, const AppelFacilite& a) {
  // Two layers: the outer result carries an argument error, the inner optional is empty when there
  // is no value, which leaves the chooser without filters.
  auto filtres = a.arg<std::optional<json>>("filtres");
  if (!filtres) return erreur(filtres.error());
  if (!*filtres) return {};
  if (!(*filtres)->is_array()) return erreur(a.texte_argument("filtres", "tableau attendu"));
  for (const auto& f : **filtres) {
    if (!f.is_object()) return erreur(a.texte_argument("filtres", "objets {nom, extensions} attendus"));
    auto nom = f.find("nom");
    auto extensions = f.find("extensions");
    if (extensions == f.end() || !extensions->is_array())
      return erreur(a.texte_argument("filtres", "« extensions » doit être un tableau de textes"));
    GtkFileFilter* filtre = gtk_file_filter_new();
    gtk_file_filter_set_name(filtre, nom != f.end() && nom->is_string() ? nom->get_ref<const std::string&>().c_str() : "");
    for (const auto& e : *extensions) {
      if (!e.is_string()) {
        // The filter still has its floating reference and no chooser owns it yet: sinking that
        // reference and then dropping it frees the filter.
        g_object_unref(g_object_ref_sink(filtre));
        return erreur(a.texte_argument("filtres", "« extensions » doit être un tableau de textes"));
      }
      gtk_file_filter_add_pattern(filtre, motif(e.get<std::string>()).c_str());
    }
    // The chooser takes over the floating reference. If a later entry is invalid, the filters
    // already added go away with the dialog, which choisir releases.
    gtk_file_chooser_add_filter(choix, filtre);
  }
  return {};
}

// State of a chooser waiting for its answer. It belongs to choisir until c.release(), then to the
// signal connection, then to reponse_choix, which frees it.
struct Choix {
  AppelFacilite appel;
  PorteeFichiers* portee;
  bool multiple = false;
  bool dossier = false;
  bool enregistrer = false;
};

// Counts on one response per dialog, since the first one frees the Choix. Anything but an
// acceptance answers null, even when several files were allowed.
void reponse_choix(GtkNativeDialog* dialogue, gint reponse, gpointer donnees) {
  std::unique_ptr<Choix> c(static_cast<Choix*>(donnees));
  json resultat = nullptr;
  if (reponse == GTK_RESPONSE_ACCEPT) {
    GSList* fichiers = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialogue));
    json chemins = json::array();
    // Each path joins the scope before the reply leaves, so the page can use it in a file
    // operation straight away.
    for (GSList* l = fichiers; l != nullptr; l = l->next) {
      const std::string chemin = static_cast<const char*>(l->data);
      // A picked folder opens everything below it; a file only itself.
      if (c->dossier) c->portee->autoriser_dossier(chemin);
      else c->portee->autoriser_fichier(chemin);
      chemins.push_back(chemin);
    }
    g_slist_free_full(fichiers, g_free);
    // With "multiple" the page gets an array even for a single pick; otherwise it gets the path
    // itself as text.
    if (c->multiple) resultat = std::move(chemins);
    else if (!chemins.empty()) resultat = chemins.front();
  }
  // A native dialog is not owned by its parent window: this drops the reference held since choisir
  // created it.
  g_object_unref(dialogue);
  c->appel.repondre(std::move(resultat));
}

// Returns once the chooser is on screen; the reply comes later from reponse_choix. "cheminDefaut"
// is read only when saving, "multiple" and "dossier" only when opening.
void choisir(AppelFacilite a, GtkWindow* parent, PorteeFichiers& portee) {
  auto titre = a.arg<std::optional<std::string>>("titre");
  if (!titre) return a.repondre(erreur(titre.error()));
  auto c = std::make_unique<Choix>();
  c->portee = &portee;
  c->enregistrer = a.operation == "enregistrer";
  std::optional<std::string> defaut;
  if (c->enregistrer) {
    auto d = a.arg<std::optional<std::string>>("cheminDefaut");
    if (!d) return a.repondre(erreur(d.error()));
    defaut = *d;
  } else {
    auto m = a.arg<std::optional<bool>>("multiple");
    if (!m) return a.repondre(erreur(m.error()));
    auto d = a.arg<std::optional<bool>>("dossier");
    if (!d) return a.repondre(erreur(d.error()));
    c->multiple = m->value_or(false);
    c->dossier = d->value_or(false);
  }

  const GtkFileChooserAction action = c->enregistrer ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : c->dossier   ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string titre_defaut = c->enregistrer ? "Enregistrer" : c->dossier ? "Choisir un dossier" : "Ouvrir";
  GtkFileChooserNative* dialogue =
      gtk_file_chooser_native_new(titre->value_or(titre_defaut).c_str(), parent, action,
                                  c->enregistrer ? "_Enregistrer" : "_Ouvrir", "_Annuler");
  GtkFileChooser* choix = GTK_FILE_CHOOSER(dialogue);
  if (auto f = ajouter_filtres(choix, a); !f) {
    g_object_unref(dialogue);
    return a.repondre(erreur(f.error()));
  }
  gtk_file_chooser_set_select_multiple(choix, c->multiple);
  if (c->enregistrer) {
    gtk_file_chooser_set_do_overwrite_confirmation(choix, TRUE);
    if (defaut && !defaut->empty()) {
      std::filesystem::path p(*defaut);
      // "/tmp/notes.txt" opens /tmp with "notes.txt" as the name, "/tmp/" sets only the folder,
      // and a relative "notes.txt" sets only the name.
      if (p.is_absolute() && p.has_parent_path()) gtk_file_chooser_set_current_folder(choix, p.parent_path().c_str());
      if (p.has_filename()) gtk_file_chooser_set_current_name(choix, p.filename().c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialogue), TRUE);
  // The request moves only now: the filters are read from it and every earlier error is answered
  // through it.
  c->appel = std::move(a);
  g_signal_connect(dialogue, "response", G_CALLBACK(reponse_choix), c.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogue));
}

void message(AppelFacilite a, GtkWindow* parent) {
  auto texte = a.arg<std::string>("message");
  if (!texte) return a.repondre(erreur(texte.error()));
  auto titre = a.arg<std::optional<std::string>>("titre");
  if (!titre) return a.repondre(erreur(titre.error()));
  auto genre = a.arg<std::optional<std::string>>("genre");
  if (!genre) return a.repondre(erreur(genre.error()));
  auto boutons = a.arg<std::optional<std::string>>("boutons");
  if (!boutons) return a.repondre(erreur(boutons.error()));

  GenreMessage g = GenreMessage::info;
  const std::string gs = genre->value_or("info");
  if (gs == "avertissement") g = GenreMessage::avertissement;
  else if (gs == "erreur") g = GenreMessage::erreur;
  else if (gs != "info") return a.repondre(erreur(a.texte_argument("genre", "« info », « avertissement » ou « erreur » attendu")));

  BoutonsMessage b = BoutonsMessage::ok;
  const std::string bs = boutons->value_or("ok");
  if (bs == "oui-non") b = BoutonsMessage::oui_non;
  else if (bs == "ok-annuler") b = BoutonsMessage::ok_annuler;
  else if (bs != "ok") return a.repondre(erreur(a.texte_argument("boutons", "« ok », « oui-non » ou « ok-annuler » attendu")));
  // A choice of buttons turns plain information into a question, even if the page asked for "info"
  // explicitly. Warnings and errors keep their kind.
  if (b != BoutonsMessage::ok && g == GenreMessage::info) g = GenreMessage::question;

  boite_message(parent, titre->value_or(""), *texte, g, b,
                [repondre = std::move(a.repondre)](bool oui) { repondre(oui); });
}

}  // namespace

Facilite facilite_dialogue(std::function<GtkWindow*(const std::string&)> parent, PorteeFichiers& portee) {
  return [parent = std::move(parent), &portee](AppelFacilite a) {
    // The lookup needs the window label, so it comes before the request is moved. An empty lookup
    // function gives a dialog without a parent.
    GtkWindow* fenetre = parent ? parent(a.fenetre) : nullptr;
    if (a.operation == "message") return message(std::move(a), fenetre);
    if (a.operation == "ouvrir" || a.operation == "enregistrer") return choisir(std::move(a), fenetre, portee);
    a.repondre(erreur(a.texte_operation_inconnue()));
  };
}

}  // namespace kivo::coquille
