/*
 * Checks a web address, then has xdg-open started through execution::en_bloquant. Nothing is
 * launched unless verifier_url_web accepts the text, and a refusal and a failed launch share one
 * error prefix. Success returns a JSON null, which says only that the launch worked, not that a
 * page opened.
 */
#include "features/utilitaires/utilitaires.h"

#include <algorithm>
#include <cctype>

#include <glib.h>

#include "commun/processus.h"
#include "execution/runtime.h"

namespace kivo::features::utilitaires {

Ou<void> verifier_url_web(std::string_view url) {
  if (url.empty()) return erreur("adresse vide");
  // xdg-open would read a leading "-" as one of its options.
  if (url.front() == '-') return erreur("une adresse ne peut pas commencer par « - »");
  if (std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
    return erreur("espace ou caractère de contrôle dans l'adresse");

  // GLib needs a null-terminated string, which a string_view does not promise.
  const std::string texte(url);
  GUri* u = g_uri_parse(texte.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (u == nullptr) return erreur("adresse non absolue ou illisible");
  // The scheme is copied, and the host tested, before the unref below releases the strings that
  // `u` owns.
  std::string schema = g_uri_get_scheme(u) != nullptr ? g_uri_get_scheme(u) : "";
  const char* hote = g_uri_get_host(u);
  // A parsed address can have a host that is present but empty, so both cases are tested.
  const bool a_un_hote = hote != nullptr && *hote != '\0';
  g_uri_unref(u);
  std::ranges::transform(schema, schema.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (schema != "http" && schema != "https") return erreur("seules les adresses http et https sont acceptées");
  if (!a_un_hote) return erreur("adresse sans hôte");
  return {};
}

asio::awaitable<Resultat> ouvrir_url(std::string url) {
  if (auto ok = verifier_url_web(url); !ok) co_return erreur("Impossible d'ouvrir l'URL : " + ok.error());
  processus::Commande c;
  c.programme = "xdg-open";
  c.arguments = {std::move(url)};
  // Named, not a temporary inside co_await (see execution::en_bloquant).
  auto lancement = [c = std::move(c)] { return processus::lancer_detache(c); };
  auto lance = co_await execution::en_bloquant(std::move(lancement));
  if (!lance) co_return erreur("Impossible d'ouvrir l'URL : " + lance.error());
  co_return nullptr;
}

}  // namespace kivo::features::utilitaires
