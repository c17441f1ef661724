/*
 * Gets the chat's login and access token out of the Twitch vault. lire_tokens_coffre checks that
 * the vault file exists, fetches its key, reads the record off the runtime threads and hands the
 * bytes to decoder_tokens. verifier_tokens is a separate step that the read does not run, so
 * callers have to. A missing vault, a missing record or an unreadable one is reported as
 * reconnexion_requise; missing folders or a missing key are plain errors.
 */
#include "features/chat/tokens_coffre.h"

#include <filesystem>
#include <string_view>

#include "commun/json_strict.h"
#include "commun/utf8.h"
#include "execution/runtime.h"
#include "coquille/facilites/coffre_format.h"
#include "features/chat/texte_irc.h"
#include "features/securite/securite.h"
#include "features/twitch/coffre_twitch.h"

namespace kivo::features::chat {

Ou<TokensTwitch> decoder_tokens(std::span<const unsigned char> octets) {
  std::string texte(reinterpret_cast<const char*>(octets.data()), octets.size());
  // Wipes texte on every return. Declared after texte, it is destroyed first, while the string
  // still exists.
  struct Effaceur {
    std::string& s;
    ~Effaceur() { effacer_chaine(s); }
  } effaceur{texte};
  if (!texte::est_utf8(texte)) return erreur(Genre::reconnexion_requise, "Tokens UTF-8 invalide : séquence UTF-8 invalide");
  auto doc = json_strict::analyser(texte, 16, [](std::string_view cle) {
    return "clé « " + std::string(cle) + " » en double";
  });
  if (!doc) return erreur(Genre::reconnexion_requise, "Désérialisation tokens : " + doc.error().texte());
  auto jeton = json_strict::lire_champ<std::string>(*doc, "access_token");
  // Without a token this result is never looked at: the jeton check below returns first.
  auto login = jeton ? json_strict::lire_champ<std::string>(*doc, "login") : Ou<std::string>{};
  // The parsed document holds its own copy of the token, wiped here before the error returns
  // below. get_ref throws on a value of another type, hence the checks.
  if (doc->is_object() && doc->contains("access_token") && (*doc)["access_token"].is_string())
    effacer_chaine((*doc)["access_token"].get_ref<std::string&>());
  if (!jeton) return erreur(Genre::reconnexion_requise, "Désérialisation tokens : " + jeton.error().texte());
  if (!login) {
    effacer_chaine(*jeton);
    return erreur(Genre::reconnexion_requise, "Désérialisation tokens : " + login.error().texte());
  }
  return TokensTwitch{ChaineSecrete(std::move(*jeton)), std::move(*login)};
}

Ou<void> verifier_tokens(const TokensTwitch& t) {
  if (t.access_token.vide())
    return erreur(Genre::reconnexion_requise, "Aucun token Twitch trouvé — connectez-vous à Twitch d'abord");
  if (t.login.empty()) return erreur(Genre::reconnexion_requise, "Login Twitch manquant dans les tokens — reconnectez-vous à Twitch");
  return verifier_identifiants(t.login, t.access_token.vue());
}

asio::awaitable<Ou<TokensTwitch>> lire_tokens_coffre(coquille::Application& app) {
  const auto& dossiers = app.dossiers();
  if (dossiers.donnees.empty()) co_return erreur("app_data_dir introuvable : dossier de données inconnu");
  if (dossiers.donnees_locales.empty())
    co_return erreur("app_local_data_dir introuvable : dossier de données locales inconnu");
  const auto coffre = dossiers.donnees / twitch::FICHIER_COFFRE;
  const auto sel = dossiers.donnees_locales / twitch::FICHIER_SEL;
  std::error_code ec;
  if (!std::filesystem::exists(coffre, ec) || ec)
    co_return erreur(Genre::reconnexion_requise, "Coffre Twitch introuvable — connectez-vous à Twitch d'abord");
  std::string service(securite::SERVICE_COFFRE), compte(securite::COMPTE_COFFRE);
  auto cle = co_await securite::obtenir_cle_coffre(std::move(service), std::move(compte));
  if (!cle) co_return erreur("Lecture clé coffre : " + cle.error().texte());
  // The key derivation takes a good tenth of a second of CPU and 64 MiB: not
  // on a runtime thread, which other commands and connections share.
  auto lire = [&coffre, &sel, &cle] {
    // The captures are references into this coroutine's frame, which stays alive while the
    // co_await below is suspended.
    return coquille::coffre::lire_enregistrement_coffre(coffre, sel, cle->vue(), twitch::CLIENT_COFFRE, "tokens");
  };
  auto octets = co_await execution::en_bloquant(std::move(lire));
  if (!octets) co_return erreur(octets.error());
  // Two levels: the outer result says whether the read worked, the inner one whether the record
  // was there.
  if (!*octets) co_return erreur(Genre::reconnexion_requise, "Aucun token Twitch stocké — connectez-vous à Twitch d'abord");
  auto tokens = decoder_tokens(**octets);
  // Runs whether or not decoding succeeded.
  for (auto& o : **octets) o = 0;
  co_return tokens;
}

}  // namespace kivo::features::chat
