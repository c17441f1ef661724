// The bare WebKit peer of the dashboard's benchmarks: one GTK window on
// $DISPLAY with a WebKitGTK view and a script message handler "echo" that
// replies with the value it received, at once, on the main loop.
//
//   bench_echo_webkit <pont_mesure.js> [options JSON]
//     loads a blank page, runs the shared timing script through
//     webkit_web_view_call_async_javascript_function, prints its JSON result
//     on one line and exits. The options are the timing script's ({n,
//     sequentiel, parallele, enVol, chauffe, lot, pas, message}); `message`
//     is the value posted on every round trip. Without options it reads them
//     from stdin, one JSON line per run, prints one result line per run and
//     exits at the end of its input: bench/pont.mjs keeps one echo up for the
//     whole bench and runs its blocks in turn with the dashboard's, so that
//     both sides are timed in the same moments and alike warm (a fresh
//     process per run was timed right after its own start).
//   bench_echo_webkit --peinture <peinture_mesure.js>
//     loads a one-line page, prints when it first painted (JSON, one line)
//     and stays up until killed, so that its memory can be read
//     (bench/demarrage.mjs).
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

struct Etat {
  std::string page;
  std::string script;  // the timing script's text
  std::string corps;   // --peinture, or the one run's options
  bool rester = false;  // --peinture: keep running once the result is out
  bool serie = false;   // options read from stdin, one run per line
  std::deque<std::string> a_lancer;  // series: lines not run yet
  bool en_cours = false;
  bool fin_entree = false;
  int code = 1;
  bool charge = false;
  WebKitWebView* vue = nullptr;
  GIOChannel* entree = nullptr;  // series: stdin
  guint veille = 0;              // its watch, only between runs
};

// The body of one timing run. The timing function is compiled once and kept
// by the page, so every run of a series reuses the same warmed-up code, as
// the dashboard's side of bench/pont.mjs does.
std::string corps_mesure(const std::string& script, const std::string& options) {
  // The options are JSON, hence a valid JS literal; the script file is one
  // function expression.
  return "const options = " + options +
         ";\n"
         "window.__mesurePont ?" "?= (" +  // split: "??=" is a trigraph
         script +
         ");\n"
         "const h = window.webkit.messageHandlers.echo;\n"
         "const m = options.message ?? {};\n"
         "return window.__mesurePont(() => h.postMessage(JSON.stringify(m)), options);";
}

gboolean echo_recu(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse, gpointer) {
  webkit_script_message_reply_return_value(reponse, valeur);
  return TRUE;
}

void suivant(Etat& etat);
gboolean ligne_recue(GIOChannel* canal, GIOCondition, gpointer donnees);

// Stdin is watched only while no run is going on, so that during a run the
// echo's main loop polls exactly what it polls in a single run.
void veiller(Etat& etat, bool oui) {
  if (oui && etat.veille == 0 && !etat.fin_entree)
    etat.veille = g_io_add_watch(etat.entree, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), ligne_recue, &etat);
  else if (!oui && etat.veille != 0) {
    g_source_remove(etat.veille);
    etat.veille = 0;
  }
}

void fini(GObject* source, GAsyncResult* resultat, gpointer donnees) {
  auto* etat = static_cast<Etat*>(donnees);
  etat->en_cours = false;
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), resultat, &err);
  bool ok = false;
  if (v == nullptr) {
    std::fprintf(stderr, "echo_webkit : le script de mesure a échoué : %s\n", err ? err->message : "?");
    g_clear_error(&err);
  } else {
    gchar* json = jsc_value_to_json(v, 0);
    if (json != nullptr) {
      std::printf("%s\n", json);
      std::fflush(stdout);
      ok = true;
      g_free(json);
    } else {
      std::fprintf(stderr, "echo_webkit : résultat du script non sérialisable\n");
    }
    g_object_unref(v);
  }
  if (!ok) {
    etat->code = 1;
    gtk_main_quit();
    return;
  }
  etat->code = 0;
  if (etat->serie) return suivant(*etat);
  if (!etat->rester) gtk_main_quit();
}

void lancer(Etat& etat, const std::string& corps) {
  etat.en_cours = true;
  webkit_web_view_call_async_javascript_function(etat.vue, corps.c_str(), static_cast<gssize>(corps.size()), nullptr,
                                                 nullptr, nullptr, nullptr, fini, &etat);
}

// Series: the next line once the page is loaded and no run is going on.
void suivant(Etat& etat) {
  if (!etat.charge || etat.en_cours) return;
  if (!etat.a_lancer.empty()) {
    const std::string options = std::move(etat.a_lancer.front());
    etat.a_lancer.pop_front();
    veiller(etat, false);
    return lancer(etat, corps_mesure(etat.script, options));
  }
  if (etat.fin_entree) return gtk_main_quit();
  veiller(etat, true);
}

gboolean ligne_recue(GIOChannel* canal, GIOCondition, gpointer donnees) {
  auto* etat = static_cast<Etat*>(donnees);
  for (;;) {
    gchar* ligne = nullptr;
    gsize n = 0;
    const GIOStatus s = g_io_channel_read_line(canal, &ligne, &n, nullptr, nullptr);
    if (s == G_IO_STATUS_NORMAL) {
      std::string options(ligne, n);
      g_free(ligne);
      while (!options.empty() && (options.back() == '\n' || options.back() == '\r')) options.pop_back();
      if (!options.empty()) etat->a_lancer.push_back(std::move(options));
      continue;
    }
    g_free(ligne);
    if (s == G_IO_STATUS_AGAIN) break;
    etat->fin_entree = true;  // end of input, or an error reading it
    break;
  }
  // The watch is this source: suivant() adds it again when it has to wait.
  etat->veille = 0;
  suivant(*etat);
  return G_SOURCE_REMOVE;
}

void chargement(WebKitWebView*, WebKitLoadEvent evenement, gpointer donnees) {
  auto* etat = static_cast<Etat*>(donnees);
  if (evenement != WEBKIT_LOAD_FINISHED || etat->charge) return;
  etat->charge = true;
  if (etat->serie) return suivant(*etat);
  lancer(*etat, etat->corps);
}

// The page comes from a custom scheme, as the dashboard's does from kivo://
// (about:blank would have no navigation timing entry).
void servir_page(WebKitURISchemeRequest* requete, gpointer donnees) {
  const auto* etat = static_cast<const Etat*>(donnees);
  GInputStream* flux = g_memory_input_stream_new_from_data(etat->page.data(), static_cast<gssize>(etat->page.size()), nullptr);
  webkit_uri_scheme_request_finish(requete, flux, static_cast<gint64>(etat->page.size()), "text/html");
  g_object_unref(flux);
}

gboolean trop_long(gpointer) {
  std::fprintf(stderr, "echo_webkit : 300 s écoulées, fin\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool peinture = argc > 1 && std::string(argv[1]) == "--peinture";
  const int i_script = peinture ? 2 : 1;
  if (argc <= i_script) {
    std::fprintf(stderr, "usage : %s <pont_mesure.js> [options JSON] | --peinture <peinture_mesure.js>\n", argv[0]);
    return 2;
  }
  std::ifstream f(argv[i_script]);
  if (!f) {
    std::fprintf(stderr, "echo_webkit : impossible de lire %s\n", argv[i_script]);
    return 2;
  }
  std::stringstream script;
  script << f.rdbuf();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "echo_webkit : pas d'affichage (DISPLAY=%s)\n", g_getenv("DISPLAY") ?: "");
    return 2;
  }

  Etat etat;
  etat.rester = peinture;
  etat.script = script.str();
  etat.serie = !peinture && argc <= 2;
  // --peinture needs something contentful to paint.
  etat.page = peinture ? "<!doctype html><html><head><title>echo</title></head><body><p>echo</p></body></html>"
                       : "<!doctype html><html><head><title>echo</title></head><body></body></html>";
  if (peinture) etat.corps = "return (" + etat.script + ")();";
  else if (!etat.serie) etat.corps = corps_mesure(etat.script, argv[2]);

  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "echo", servir_page, &etat, nullptr);
  WebKitUserContentManager* contenu = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(contenu, "echo", nullptr);
  g_signal_connect(contenu, "script-message-with-reply-received::echo", G_CALLBACK(echo_recu), nullptr);

  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 1280, 720);
  gtk_window_set_title(GTK_WINDOW(fenetre), "echo WebKit");
  GtkWidget* vue = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", contenu, nullptr));
  etat.vue = WEBKIT_WEB_VIEW(vue);
  gtk_container_add(GTK_CONTAINER(fenetre), vue);
  g_signal_connect(vue, "load-changed", G_CALLBACK(chargement), &etat);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(fenetre);

  if (etat.serie) {
    etat.entree = g_io_channel_unix_new(0);
    g_io_channel_set_flags(etat.entree, G_IO_FLAG_NONBLOCK, nullptr);
    veiller(etat, true);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), "echo://page/index.html");
  g_timeout_add_seconds(300, trop_long, nullptr);  // never outlive a crashed driver for long
  gtk_main();
  if (etat.entree != nullptr) g_io_channel_unref(etat.entree);
  return etat.code;
}
