#include "coquille/fenetres.h"

#include <cstdlib>
#include <string_view>

#include <spdlog/spdlog.h>

#include "coquille/facilites/boite_message.h"
#include "coquille/permissions.h"
#include "coquille/pont.h"

namespace kivo::coquille {

namespace {

bool est_boucle_locale(std::string_view hote) { return hote == "127.0.0.1" || hote == "localhost" || hote == "[::1]" || hote == "::1"; }

// The page may go anywhere inside the origin it was opened on; about:blank
// and srcdoc frames, and blobs made by the page itself, are harmless.
bool navigation_permise(const std::string& origine_autorisee, std::string_view uri) {
  if (uri.starts_with("about:")) return true;
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  return !origine_autorisee.empty() && origine_de(uri) == origine_autorisee;
}

// WebKit told to paint on the CPU (or with a software GL): every backdrop
// blur is then recomputed on the CPU at each frame that repaints beneath it.
bool rendu_logiciel() {
  const auto vaut_un = [](const char* nom) {
    const char* v = std::getenv(nom);
    return v != nullptr && std::string_view(v) == "1";
  };
  return vaut_un("WEBKIT_SKIA_ENABLE_CPU_RENDERING") || vaut_un("LIBGL_ALWAYS_SOFTWARE") ||
         vaut_un("WEBKIT_DISABLE_COMPOSITING_MODE");
}

// With painting on the CPU, compositing is on software GL too, and a frame
// redrawn whole costs the whole window's pixels on every core it wakes: a
// gamepad press lighting one button took about 50 ms of CPU. Compositing
// only what changed brings that to about 14 ms. Off elsewhere: WebKit still
// marks it as in testing, and a GPU does the whole window cheaply. A WebKit
// without it (the feature list came with 2.42, the feature later) paints as
// before.
// The compositor then redraws the bounding box of what changed over its last
// frames, through every layer there: with the clock (top right) and a status
// dot (bottom left) ticking, that box is nearly the window. Scrolling boxes
// scrolled on the compositor each make a layer, and the scene's canvas beside
// the sidebar's one became a layer too, so each tick blended three window-size
// layers. Scrolled on the page instead, the dashboard is one layer and a tick
// costs about half.
void composer_les_seules_zones_changees([[maybe_unused]] WebKitSettings* reglages) {
  bool trouvee = false;
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* liste = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(liste); ++i) {
    WebKitFeature* f = webkit_feature_list_get(liste, i);
    const std::string_view nom = webkit_feature_get_identifier(f);
    if (nom == "UseDamagingInformationForCompositing") {
      webkit_settings_set_feature_enabled(reglages, f, TRUE);
      trouvee = true;
    } else if (nom == "AsyncOverflowScrolling") {
      webkit_settings_set_feature_enabled(reglages, f, FALSE);
    }
  }
  webkit_feature_list_unref(liste);
#endif
  if (!trouvee)
    spdlog::info("[Coquille] WebKit {}.{}.{} ne sait pas composer les seules zones changées : fenêtre recomposée entière",
                 webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace

Ou<std::string> adresse_fenetre(std::string_view url) {
  if (url.empty()) return erreur("Adresse de fenêtre vide");
  const std::string u(url);
  if (u.find("://") == std::string::npos) {
    // A page of the embedded front end, as "diffusion.html" or "/diffusion.html".
    if (u.find(':') != std::string::npos) return erreur("Adresse « " + u + " » refusée");
    return std::string("kivo://app") + (u.front() == '/' ? "" : "/") + u;
  }
  const std::string origine = origine_de(u);
  if (origine == ORIGINE_APPLICATION) return u;
  GUri* g = g_uri_parse(u.c_str(), G_URI_FLAGS_NONE, nullptr);
  bool permise = false;
  if (g != nullptr) {
    const std::string schema = g_uri_get_scheme(g) ? g_uri_get_scheme(g) : "";
    const char* hote = g_uri_get_host(g);
    permise = (schema == "http" || schema == "https") && hote != nullptr && est_boucle_locale(hote);
    g_uri_unref(g);
  }
  if (!permise)
    return erreur("Adresse « " + u + " » refusée : seules les pages kivo://app et celles de 127.0.0.1 s'ouvrent dans une fenêtre");
  return u;
}

// The GObject callbacks, with access to the window's insides.
struct RappelsFenetre {
  static gboolean message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                          gpointer donnees) {
    auto* f = static_cast<Fenetre*>(donnees);
    f->hote_->message_recu(*f, valeur, reponse);
    return TRUE;
  }

  static gboolean politique(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer donnees) {
    auto* f = static_cast<Fenetre*>(donnees);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Links to the outside open through the system browser (a command), never here.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Frames included: a foreign frame inside our page could post to the
    // bridge under our page's address.
    if (uri != nullptr && !navigation_permise(f->origine_autorisee_, uri)) {
      spdlog::warn("[Coquille] Navigation de la fenêtre « {} » vers une autre origine ignorée", f->label_);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean dialogue_script(WebKitWebView*, WebKitScriptDialog* d, gpointer donnees) {
    auto* f = static_cast<Fenetre*>(donnees);
    const std::string texte = webkit_script_dialog_get_message(d) ? webkit_script_dialog_get_message(d) : "";
    const char* t = gtk_window_get_title(f->fenetre_);
    const std::string titre = t ? t : "";
    webkit_script_dialog_ref(d);
    auto fin = [d] {
      webkit_script_dialog_close(d);
      webkit_script_dialog_unref(d);
    };
    switch (webkit_script_dialog_get_dialog_type(d)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        boite_message(f->fenetre_, titre, texte, GenreMessage::info, BoutonsMessage::ok, [fin](bool) { fin(); });
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        boite_message(f->fenetre_, titre, texte, GenreMessage::question, BoutonsMessage::ok_annuler,
                      [d, fin](bool oui) {
                        webkit_script_dialog_confirm_set_confirmed(d, oui);
                        fin();
                      });
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        GtkWidget* saisie = gtk_entry_new();
        const char* defaut = webkit_script_dialog_prompt_get_default_text(d);
        gtk_entry_set_text(GTK_ENTRY(saisie), defaut ? defaut : "");
        gtk_entry_set_activates_default(GTK_ENTRY(saisie), TRUE);
        g_object_ref(saisie);
        boite_message(f->fenetre_, titre, texte, GenreMessage::question, BoutonsMessage::ok_annuler,
                      [d, fin, saisie](bool oui) {
                        // Cancel leaves the text unset: prompt() returns null.
                        if (oui) webkit_script_dialog_prompt_set_text(d, gtk_entry_get_text(GTK_ENTRY(saisie)));
                        g_object_unref(saisie);
                        fin();
                      },
                      saisie);
        break;
      }
      default:
        fin();
        break;
    }
    return TRUE;
  }

  // window.close() from a page WebKit allows to close, or WebDriver closing
  // its browsing context.
  static void fermeture_demandee(WebKitWebView*, gpointer donnees) { static_cast<Fenetre*>(donnees)->fermer(); }

  static void chargement(WebKitWebView*, WebKitLoadEvent evenement, gpointer donnees) {
    if (evenement == WEBKIT_LOAD_COMMITTED) ++static_cast<Fenetre*>(donnees)->numero_page_;
  }

  static void processus_termine(WebKitWebView* vue, WebKitWebProcessTerminationReason raison, gpointer donnees) {
    auto* f = static_cast<Fenetre*>(donnees);
    spdlog::error("[Coquille] Processus web de la fenêtre « {} » arrêté ({}) : rechargement", f->label_,
                  raison == WEBKIT_WEB_PROCESS_CRASHED ? "plantage" : "mémoire dépassée");
    webkit_web_view_reload(vue);
  }

  // --- Native file drops. These run before WebKit's own handlers and let
  // them run (FALSE), so the page's HTML5 drag events still happen.
  static bool interne(GdkDragContext* contexte, Fenetre* f) {
    return gtk_drag_get_source_widget(contexte) == GTK_WIDGET(f->vue_);
  }

  static void donnees_glissees(GtkWidget*, GdkDragContext* contexte, gint, gint, GtkSelectionData* donnees, guint,
                               guint, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    if (interne(contexte, f)) return;
    gchar* cible = gdk_atom_name(gtk_selection_data_get_target(donnees));
    const bool liste = g_strcmp0(cible, "text/uri-list") == 0;
    g_free(cible);
    if (!liste) return;
    std::vector<std::string> uris;
    if (gchar** u = gtk_selection_data_get_uris(donnees)) {
      for (gchar** i = u; *i != nullptr; ++i) uris.emplace_back(*i);
      g_strfreev(u);
    }
    auto chemins = chemins_depuis_uris(uris);
    if (!chemins.empty()) f->depot_.donnees(std::move(chemins));
  }

  static gboolean mouvement(GtkWidget* w, GdkDragContext* contexte, gint x, gint y, guint, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    if (interne(contexte, f)) return FALSE;
    const int e = gtk_widget_get_scale_factor(w);
    if (auto ev = f->depot_.mouvement(x * e, y * e)) f->hote_->depot(*f, *ev);
    return FALSE;
  }

  static void sortie(GtkWidget*, GdkDragContext* contexte, guint, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    if (interne(contexte, f)) return;
    f->depot_.quitter();
    if (f->source_sortie_ == 0)
      f->source_sortie_ = g_idle_add(
          +[](gpointer p) -> gboolean {
            auto* f = static_cast<Fenetre*>(p);
            f->source_sortie_ = 0;
            if (auto ev = f->depot_.confirmer_sortie()) f->hote_->depot(*f, *ev);
            return G_SOURCE_REMOVE;
          },
          f);
  }

  static gboolean deposer(GtkWidget* w, GdkDragContext* contexte, gint x, gint y, guint, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    if (interne(contexte, f)) return FALSE;
    const int e = gtk_widget_get_scale_factor(w);
    if (auto ev = f->depot_.deposer(x * e, y * e)) f->hote_->depot(*f, *ev);
    return FALSE;
  }

  static void detruite(GtkWidget*, gpointer p) {
    auto* f = static_cast<Fenetre*>(p);
    f->detacher();
    f->detruite_ = true;
    f->hote_->fermee(*f);  // may delete f
  }
};

std::unique_ptr<Fenetre> Fenetre::creer(WebKitWebContext* contexte, const ParametresFenetre& p, HoteFenetre& hote) {
  std::unique_ptr<Fenetre> f(new Fenetre());
  f->label_ = p.label;
  f->hote_ = &hote;
  f->origine_autorisee_ = origine_de(p.uri);

  f->contenu_ = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      pont::script_utilisateur(p.label, rendu_logiciel(), p.langue_cadre).c_str(),
      // Top frame only: events are for our pages, not for frames inside them.
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(f->contenu_, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-with-reply-received::") + pont::NOM_GESTIONNAIRE;
  g_signal_connect(f->contenu_, signal.c_str(), G_CALLBACK(RappelsFenetre::message), f.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(f->contenu_, pont::NOM_GESTIONNAIRE, nullptr);

  WebKitSettings* reglages = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(reglages, p.outils_dev);
  // Debug builds: the pages' console goes to standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(reglages, p.outils_dev);
  webkit_settings_set_javascript_can_access_clipboard(reglages, TRUE);
  // The music engine and the transition videos start on their own.
  webkit_settings_set_media_playback_requires_user_gesture(reglages, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(reglages, FALSE);
  if (rendu_logiciel()) composer_les_seules_zones_changees(reglages);

  // WebKit's default lets media start on their own only while muted: the
  // music (a chat request starts it) must be heard without a click.
  WebKitWebsitePolicies* politiques = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  f->vue_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "user-content-manager",
                                         f->contenu_, "settings", reglages, "website-policies", politiques,
                                         "is-controlled-by-automation", p.automation ? TRUE : FALSE, nullptr));
  g_object_unref(reglages);
  g_object_unref(politiques);
  Fenetre* brut = f.get();
  g_signal_connect(f->vue_, "decide-policy", G_CALLBACK(RappelsFenetre::politique), brut);
  g_signal_connect(f->vue_, "script-dialog", G_CALLBACK(RappelsFenetre::dialogue_script), brut);
  g_signal_connect(f->vue_, "close", G_CALLBACK(RappelsFenetre::fermeture_demandee), brut);
  g_signal_connect(f->vue_, "load-changed", G_CALLBACK(RappelsFenetre::chargement), brut);
  g_signal_connect(f->vue_, "web-process-terminated", G_CALLBACK(RappelsFenetre::processus_termine), brut);
  if (p.depots_fichiers) {
    g_signal_connect(f->vue_, "drag-data-received", G_CALLBACK(RappelsFenetre::donnees_glissees), brut);
    g_signal_connect(f->vue_, "drag-motion", G_CALLBACK(RappelsFenetre::mouvement), brut);
    g_signal_connect(f->vue_, "drag-leave", G_CALLBACK(RappelsFenetre::sortie), brut);
    g_signal_connect(f->vue_, "drag-drop", G_CALLBACK(RappelsFenetre::deposer), brut);
  }

  f->fenetre_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(f->fenetre_, p.titre.c_str());
  gtk_window_set_default_size(f->fenetre_, p.largeur, p.hauteur);
  gtk_window_set_resizable(f->fenetre_, p.redimensionnable);
  if (p.largeur_min > 0 || p.hauteur_min > 0) {
    GdkGeometry g{};
    g.min_width = p.largeur_min;
    g.min_height = p.hauteur_min;
    gtk_window_set_geometry_hints(f->fenetre_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(f->fenetre_), GTK_WIDGET(f->vue_));
  g_signal_connect(f->fenetre_, "destroy", G_CALLBACK(RappelsFenetre::detruite), brut);

  webkit_web_view_load_uri(f->vue_, p.uri.c_str());
  return f;
}

void Fenetre::detacher() {
  if (source_sortie_ != 0) {
    g_source_remove(source_sortie_);
    source_sortie_ = 0;
  }
  if (vue_ != nullptr) g_signal_handlers_disconnect_by_data(vue_, this);
  if (contenu_ != nullptr) g_signal_handlers_disconnect_by_data(contenu_, this);
  if (fenetre_ != nullptr) g_signal_handlers_disconnect_by_data(fenetre_, this);
}

Fenetre::~Fenetre() {
  if (!detruite_) {
    detacher();
    detruite_ = true;
    if (fenetre_ != nullptr) gtk_widget_destroy(GTK_WIDGET(fenetre_));
  }
  if (contenu_ != nullptr) g_object_unref(contenu_);
}

std::string Fenetre::uri_courante() const {
  const char* u = vue_ != nullptr ? webkit_web_view_get_uri(vue_) : nullptr;
  return u != nullptr ? u : "";
}

const std::string& Fenetre::origine_courante() const {
  const char* u = vue_ != nullptr ? webkit_web_view_get_uri(vue_) : nullptr;
  const std::string_view uri = u != nullptr ? u : "";
  if (uri != uri_vue_) {
    uri_vue_.assign(uri);
    origine_vue_ = origine_de(uri);
  }
  return origine_vue_;
}

void Fenetre::montrer() { gtk_widget_show_all(GTK_WIDGET(fenetre_)); }

void Fenetre::evaluer(const std::string& script) {
  webkit_web_view_evaluate_javascript(vue_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Fenetre::recevoir(const std::string& message) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(message.c_str()));
  webkit_web_view_call_async_javascript_function(vue_, pont::CORPS_RECEPTION.data(),
                                                 static_cast<gssize>(pont::CORPS_RECEPTION.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void Fenetre::fermer() { gtk_window_close(fenetre_); }

void Fenetre::detruire() {
  if (!detruite_) gtk_widget_destroy(GTK_WIDGET(fenetre_));
}

void Fenetre::focaliser() { gtk_window_present(fenetre_); }

void Fenetre::toujours_dessus(bool actif) { gtk_window_set_keep_above(fenetre_, actif); }

void Fenetre::masquer_barre_taches(bool actif) { gtk_window_set_skip_taskbar_hint(fenetre_, actif); }

}  // namespace kivo::coquille
