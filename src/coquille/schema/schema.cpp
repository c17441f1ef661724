/*
 * Serves the embedded files to WebKit through a custom URI scheme. enregistrer() attaches the file
 * table to the web context; for each request requete_recue() checks the host, a blocking-pool
 * thread fetches the file, and repondre() answers on the main loop. An extra reference keeps the
 * request alive between those threads. The table is only a view, so the entries behind it must
 * outlive the requests.
 */
#include "coquille/schema/schema.h"

#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "execution/runtime.h"

namespace kivo::coquille::schema {

namespace {

struct Table {
  std::span<const embarque::Entree> fichiers;
};

void repondre(WebKitURISchemeRequest* requete, std::optional<embarque::Fichier> fichier) {
  if (!fichier) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Fichier introuvable : %s",
                            webkit_uri_scheme_request_get_path(requete));
    webkit_uri_scheme_request_finish_error(requete, e);
    g_error_free(e);
    return;
  }
  // Read before the move on the next line, after which the file's own string no longer has a known
  // size.
  const gsize taille = fichier->octets.size();
  // The bytes move to the heap and GBytes points at them without copying; its free function
  // deletes the string when the last reference goes.
  auto* octets = new std::string(std::move(fichier->octets));
  GBytes* b = g_bytes_new_with_free_func(octets->data(), octets->size(),
                                         +[](gpointer p) { delete static_cast<std::string*>(p); }, octets);
  GInputStream* flux = g_memory_input_stream_new_from_bytes(b);
  // The stream holds its own reference, so this gives up only ours.
  g_bytes_unref(b);

  WebKitURISchemeResponse* reponse = webkit_uri_scheme_response_new(flux, static_cast<gint64>(taille));
  webkit_uri_scheme_response_set_status(reponse, 200, "OK");
  webkit_uri_scheme_response_set_content_type(reponse, fichier->type_mime.c_str());
  SoupMessageHeaders* entetes = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(entetes, "Content-Security-Policy", POLITIQUE_CONTENU);
  soup_message_headers_append(entetes, "Content-Type", fichier->type_mime.c_str());
  soup_message_headers_append(entetes, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(reponse, entetes);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(requete, reponse);
  g_object_unref(reponse);
  g_object_unref(flux);
}

void requete_recue(WebKitURISchemeRequest* requete, gpointer donnees) {
  const auto* table = static_cast<const Table*>(donnees);
  const char* uri = webkit_uri_scheme_request_get_uri(requete);
  // Only kivo://app exists; any other host would be a second origin.
  GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  // An address that does not parse is refused like a foreign host, and g_strcmp0 accepts a null
  // host.
  const bool notre_hote = u != nullptr && g_strcmp0(g_uri_get_host(u), HOTE_APPLICATION) == 0;
  if (u != nullptr) g_uri_unref(u);
  if (!notre_hote) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Origine inconnue : %s", uri);
    webkit_uri_scheme_request_finish_error(requete, e);
    g_error_free(e);
    return;
  }

  // Decompression (videos are megabytes) runs on the blocking pool; WebKit
  // is answered back on the main loop.
  g_object_ref(requete);
  // Copied now, because the returned text belongs to the request and the job runs on another
  // thread.
  std::string chemin = webkit_uri_scheme_request_get_path(requete);
  // Captures the span rather than `table`, which the context may free while the job is still
  // waiting.
  boost::asio::post(execution::pool_bloquant(), [requete, chemin = std::move(chemin), fichiers = table->fichiers] {
    auto fichier = embarque::servir(fichiers, chemin);
    if (!fichier) spdlog::warn("[Coquille] Aucun fichier embarqué pour {}", chemin);
    // Shared so that the callback can be copied without copying the file's bytes.
    auto partage = std::make_shared<std::optional<embarque::Fichier>>(std::move(fichier));
    execution::vers_boucle_principale([requete, partage] {
      repondre(requete, std::move(*partage));
      // Balances the g_object_ref() made before the hand-off, once the answer has been given.
      g_object_unref(requete);
    });
  });
}

}  // namespace

void enregistrer(WebKitWebContext* contexte, std::span<const embarque::Entree> fichiers) {
  // Owned by the registration: WebKit runs the destroy callback below when it drops the handler.
  auto* table = new Table{fichiers};
  webkit_web_context_register_uri_scheme(contexte, NOM_SCHEMA, requete_recue, table,
                                         +[](gpointer p) { delete static_cast<Table*>(p); });
  WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte);
  webkit_security_manager_register_uri_scheme_as_secure(securite, NOM_SCHEMA);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, NOM_SCHEMA);
}

}  // namespace kivo::coquille::schema
