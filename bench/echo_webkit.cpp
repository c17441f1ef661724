// The bare WebKit peer of the dashboard's benchmarks: one GTK window on
// $DISPLAY with a WebKitGTK view and a script message handler "echo" that
// replies with the value it received, at once, on the main loop.
//
//   bench_echo_webkit <pont_mesure.js> [options JSON]
//     loads a blank page, runs the shared timing script through
//     webkit_web_view_call_async_javascript_function, prints its JSON result
//     on one line and exits (bench/pont.mjs). The options are the timing
//     script's ({n, enVol, chauffe, lot, message}); `message` is the value
//     posted on every round trip.
//   bench_echo_webkit --peinture <peinture_mesure.js>
//     loads a one-line page, prints when it first painted (JSON, one line)
//     and stays up until killed, so that its memory can be read
//     (bench/demarrage.mjs).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

struct Etat {
  std::string page;
  std::string corps;
  bool rester = false;  // --peinture: keep running once the result is out
  int code = 1;
  bool lance = false;
};

gboolean echo_recu(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse, gpointer) {
  webkit_script_message_reply_return_value(reponse, valeur);
  return TRUE;
}

void fini(GObject* source, GAsyncResult* resultat, gpointer donnees) {
  auto* etat = static_cast<Etat*>(donnees);
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), resultat, &err);
  if (v == nullptr) {
    std::fprintf(stderr, "echo_webkit : le script de mesure a échoué : %s\n", err ? err->message : "?");
    g_clear_error(&err);
  } else {
    gchar* json = jsc_value_to_json(v, 0);
    if (json != nullptr) {
      std::printf("%s\n", json);
      std::fflush(stdout);
      etat->code = 0;
      g_free(json);
    } else {
      std::fprintf(stderr, "echo_webkit : résultat du script non sérialisable\n");
    }
    g_object_unref(v);
  }
  if (!etat->rester || etat->code != 0) gtk_main_quit();
}

void chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer donnees) {
  auto* etat = static_cast<Etat*>(donnees);
  if (evenement != WEBKIT_LOAD_FINISHED || etat->lance) return;
  etat->lance = true;
  webkit_web_view_call_async_javascript_function(vue, etat->corps.c_str(), static_cast<gssize>(etat->corps.size()),
                                                 nullptr, nullptr, nullptr, nullptr, fini, etat);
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
  const std::string options = !peinture && argc > 2 ? argv[2] : "{}";
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "echo_webkit : pas d'affichage (DISPLAY=%s)\n", g_getenv("DISPLAY") ?: "");
    return 2;
  }

  Etat etat;
  etat.rester = peinture;
  // --peinture needs something contentful to paint.
  etat.page = peinture ? "<!doctype html><html><head><title>echo</title></head><body><p>echo</p></body></html>"
                       : "<!doctype html><html><head><title>echo</title></head><body></body></html>";
  // The options are JSON, hence a valid JS literal. Each script file is one
  // function expression.
  if (peinture) {
    etat.corps = "return (" + script.str() + ")();";
  } else {
    etat.corps = "const options = " + options +
                 ";\n"
                 "const h = window.webkit.messageHandlers.echo;\n"
                 "const m = options.message ?? {};\n"
                 "return (" +
                 script.str() + ")(() => h.postMessage(JSON.stringify(m)), options);";
  }

  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "echo", servir_page, &etat, nullptr);
  WebKitUserContentManager* contenu = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(contenu, "echo", nullptr);
  g_signal_connect(contenu, "script-message-with-reply-received::echo", G_CALLBACK(echo_recu), nullptr);

  GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(fenetre), 1280, 720);
  gtk_window_set_title(GTK_WINDOW(fenetre), "echo WebKit");
  GtkWidget* vue = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", contenu, nullptr));
  gtk_container_add(GTK_CONTAINER(fenetre), vue);
  g_signal_connect(vue, "load-changed", G_CALLBACK(chargement), &etat);
  g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(fenetre);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vue), "echo://page/index.html");
  g_timeout_add_seconds(300, trop_long, nullptr);  // never outlive a crashed driver for long
  gtk_main();
  return etat.code;
}
