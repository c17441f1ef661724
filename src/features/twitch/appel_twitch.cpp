/*
 * Sends the OAuth and Helix requests and keeps a table of each token's remaining rate budget. A
 * Helix call hashes the token, asks the table whether it may go now, later or not at all, sends
 * the request, then records the budget headers before judging the status. The coroutine and
 * blocking variants share the request builder and the answer reader, so they differ only in how
 * they treat a spent budget and in how they send. The table is shared between threads and read or
 * changed only under its mutex.
 */
#include "features/twitch/appel_twitch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commun/encodage.h"
#include "commun/json_strict.h"
#include "commun/points_acces.h"
#include "coquille/application.h"

namespace kivo::features::twitch {

namespace {

using Horloge = std::chrono::system_clock;

constexpr std::size_t TAILLE_MAX_REPONSE = 2 * 1024 * 1024;
// Atomic because definir_delai_requetes may change it while other threads build requests.
std::atomic<std::chrono::milliseconds::rep> DELAI_REQUETE_MS{15000};
std::chrono::milliseconds delai_requete() { return std::chrono::milliseconds(DELAI_REQUETE_MS.load()); }

// Helix's budget per token (Ratelimit-Remaining / Ratelimit-Reset), keyed by
// the token's digest so that no token stays in this table.
struct Budget {
  long restant = -1;  // unknown
  Horloge::time_point reset{};
};
// Guards BUDGETS. It is not recursive, so a function holding it must not call another one here
// that locks it.
std::mutex VERROU_BUDGETS;
std::map<std::string, Budget> BUDGETS;

// Accepts a header only when the whole text is a number: "42" gives 42, while an empty text, "42s"
// or an overflowing value gives nullopt, as an absent header does.
std::optional<long> entier(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  long n = 0;
  const auto* fin = v->data() + v->size();
  auto [p, ec] = std::from_chars(v->data(), fin, n);
  if (ec != std::errc() || p != fin) return std::nullopt;
  return n;
}

void noter_budget(const std::string& cle, const http::ReponseHttp& r) {
  auto restant = entier(r.entete("Ratelimit-Remaining"));
  auto reset = entier(r.entete("Ratelimit-Reset"));
  // A 429 proves that the budget is spent even when the header is missing. Any other answer
  // without a readable count leaves the stored budget as it was.
  if (r.statut == 429 && !restant) restant = 0;
  if (!restant) return;
  std::lock_guard l(VERROU_BUDGETS);
  // Entries are pruned only above 256 tokens, and only those whose reset has passed, since these
  // no longer hold anyone back. The table can therefore stay larger while many resets are still
  // ahead.
  if (BUDGETS.size() > 256) {
    const auto maintenant = Horloge::now();
    std::erase_if(BUDGETS, [&](const auto& e) { return e.second.reset < maintenant; });
  }
  auto& b = BUDGETS[cle];
  b.restant = *restant;
  // Without a readable reset time the budget is taken to reset 60 seconds from now, so a spent one
  // cannot block its token for good.
  b.reset = reset ? Horloge::time_point(std::chrono::seconds(*reset)) : Horloge::now() + std::chrono::seconds(60);
}

// How long to wait before this token may call again; nullopt: not within the
// allowed wait (the call is not sent).
std::optional<std::chrono::milliseconds> attente_budget(const std::string& cle) {
  std::lock_guard l(VERROU_BUDGETS);
  auto it = BUDGETS.find(cle);
  // Only a known count of 0 holds a call back; an unseen token, an unknown count (-1) and a
  // positive count go at once.
  if (it == BUDGETS.end() || it->second.restant != 0) return std::chrono::milliseconds(0);
  const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.reset - Horloge::now());
  if (reste <= std::chrono::milliseconds(0)) {
    // The reset has passed, so the stored 0 is out of date; the count is unknown until the next
    // answer's headers arrive.
    it->second.restant = -1;
    return std::chrono::milliseconds(0);
  }
  // With the limit of 10 seconds, a reset 30 seconds away gives nullopt and one 4 seconds away
  // gives a wait. The refusal leaves the 0 in place, so later calls are refused too until the
  // reset comes near enough.
  if (reste > ATTENTE_BUDGET_MAX) return std::nullopt;
  // One more call is allowed once the reset is due; the answer's headers
  // then give the real budget.
  it->second.restant = -1;
  // The extra 50 ms puts the call just after the reset instead of on its edge: 4000 ms left gives
  // 4050.
  return reste + std::chrono::milliseconds(50);
}

// attente_budget for a caller that never waits: nullopt while the budget is
// spent, leaving the one call allowed at the reset to those that wait for it.
std::optional<std::chrono::milliseconds> attente_budget_sans_reserver(const std::string& cle) {
  {
    // The inner block releases the lock before attente_budget takes the same mutex; without it the
    // thread would lock it twice.
    std::lock_guard l(VERROU_BUDGETS);
    auto it = BUDGETS.find(cle);
    if (it != BUDGETS.end() && it->second.restant == 0 && it->second.reset > Horloge::now()) return std::nullopt;
  }
  return attente_budget(cle);
}

// The secret is replaced before the text is shortened, because a cut through the middle of it
// would leave a piece that the search no longer finds. Control characters become spaces, which
// keeps the message on one line.
std::string nettoyer(std::string s, const std::string& secret) {
  if (!secret.empty())
    for (auto pos = s.find(secret); pos != std::string::npos; pos = s.find(secret)) s.replace(pos, secret.size(), "…");
  std::ranges::replace_if(s, [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
  if (s.size() > 200) {
    s.resize(200);
    // Never cut inside a UTF-8 sequence.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    // The loop above removed the continuation bytes at the end; this removes the lead byte they
    // belonged to, which would be invalid alone.
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    s += "…";
  }
  return s;
}

}  // namespace

// Uses the stored id only when it is a string of 1 to 64 letters and digits. A store that does not
// open, a missing key or any other value falls back to the endpoints record.
std::string identifiant_client(coquille::Application& app) {
  if (auto magasin = app.magasins().ouvrir("kivo-config.dat")) {
    if (auto v = (*magasin)->lire("twitch-client-id"); v && v->is_string()) {
      const auto& id = v->get_ref<const std::string&>();
      const bool propre = !id.empty() && id.size() <= 64 &&
                          std::ranges::all_of(id, [](unsigned char c) { return std::isalnum(c) != 0; });
      if (propre) return id;
    }
  }
  return points_acces::actuels().twitch_client_id;
}

// An empty result means that there is no usable message: the body is not JSON, not an object, or
// has no text under "message".
std::string message_twitch(const http::ReponseHttp& r, const std::string& secret) {
  auto doc = json_strict::analyser(r.corps, 16);
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("message");
  if (it == doc->end() || !it->is_string()) return {};
  return nettoyer(it->get<std::string>(), secret);
}

std::string texte_statut(const std::string& action, const http::ReponseHttp& r, const std::string& secret) {
  std::string t = "Erreur " + action + " : HTTP " + std::to_string(r.statut);
  if (auto m = message_twitch(r, secret); !m.empty()) t += " — " + m;
  return t;
}

// Only a failed transfer becomes an error here. An HTTP error status comes back as an ordinary
// answer for the caller to judge.
asio::awaitable<Ou<http::ReponseHttp>> poster_oauth(std::string chemin,
                                                     std::vector<std::pair<std::string, std::string>> champs,
                                                     std::string action) {
  http::RequeteHttp q;
  q.methode = "POST";
  q.url = points_acces::actuels().twitch_oauth + chemin;
  q.delai = delai_requete();
  q.taille_max = TAILLE_MAX_REPONSE;
  // Redirects are not followed, so the form's fields are not sent on to another address.
  q.suivre_redirections = false;
  http::corps_formulaire(q, champs);
  auto r = co_await http::envoyer(std::move(q));
  if (!r) co_return erreur("Erreur " + action + " : " + r.error().texte);
  co_return std::move(*r);
}

asio::awaitable<Ou<http::ReponseHttp>> lire_oauth(std::string chemin, std::string jeton, std::string action) {
  http::RequeteHttp q;
  q.url = points_acces::actuels().twitch_oauth + chemin;
  q.delai = delai_requete();
  q.taille_max = TAILLE_MAX_REPONSE;
  q.suivre_redirections = false;
  q.entetes.emplace_back("Authorization", "OAuth " + jeton);
  auto r = co_await http::envoyer(std::move(q));
  if (!r) co_return erreur("Erreur " + action + " : " + r.error().texte);
  co_return std::move(*r);
}

asio::awaitable<Resultat> appeler_helix(coquille::Application& app, std::string action, std::string jeton,
                                        RequeteHelix requete) {
  std::string client = identifiant_client(app);
  co_return co_await appeler_helix(std::move(client), std::move(action), std::move(jeton), std::move(requete));
}

asio::awaitable<Resultat> appeler_helix(std::string client_id, std::string action, std::string jeton,
                                        RequeteHelix requete) {
  // action is copied because the error for an invalid body below still needs it.
  auto r = co_await appeler_helix_texte(std::move(client_id), action, std::move(jeton), std::move(requete));
  if (!r) co_return erreur(r.error());
  // An empty body is a success with nothing to decode; passing it to the parser would turn it into
  // an error.
  if (r->empty()) co_return nullptr;
  auto doc = json_strict::analyser(*r, 64);
  if (!doc) co_return erreur(action + " invalide : " + doc.error());
  co_return std::move(*doc);
}

namespace {

http::RequeteHttp requete_http(std::string client_id, const std::string& jeton, RequeteHelix requete) {
  http::RequeteHttp q;
  q.methode = requete.methode;
  q.url = points_acces::actuels().twitch_helix + requete.chemin;
  q.parametres = std::move(requete.parametres);
  q.delai = requete.delai.value_or(delai_requete());
  q.taille_max = TAILLE_MAX_REPONSE;
  q.suivre_redirections = false;
  q.entetes.emplace_back("Client-Id", std::move(client_id));
  q.entetes.emplace_back("Authorization", "Bearer " + jeton);
  if (requete.corps) http::corps_json(q, *requete.corps);
  return q;
}

// What Twitch's answer (or the transfer's failure) means for the caller.
Ou<std::string> lire_reponse_helix(const std::string& cle, const std::string& action, const std::string& jeton,
                                   http::ResultatHttp r) {
  if (!r) return erreur("Erreur " + action + " : " + r.error().texte);
  // Done before the status is examined, so that refusals update the budget too.
  noter_budget(cle, *r);

  if (r->statut == 401) {
    const std::string m = message_twitch(*r, jeton);
    constexpr std::string_view MARQUE = "Missing scope:";
    // Twitch uses 401 for a missing permission as well as for a dead token, so the message
    // decides. "Missing scope: user:read:chat" leaves " user:read:chat" after the mark, the
    // leading space is erased and the text is cut at the first space, comma or semicolon. If
    // nothing remains, the answer counts as an expired token.
    if (auto pos = m.find(MARQUE); pos != std::string::npos) {
      std::string scope = m.substr(pos + MARQUE.size());
      scope.erase(0, scope.find_first_not_of(' '));
      scope = scope.substr(0, scope.find_first_of(" ,;"));
      if (!scope.empty()) return erreur("Permission Twitch manquante : " + scope);
    }
    return erreur(Genre::reconnexion_requise, std::string(TOKEN_EXPIRE));
  }
  if (r->statut == 429) return erreur(std::string(RATE_LIMITE));
  if (!r->succes()) return erreur(texte_statut(action, *r, jeton));
  return std::move(r->corps);
}

}  // namespace

asio::awaitable<Ou<std::string>> appeler_helix_texte(std::string client_id, std::string action, std::string jeton,
                                                    RequeteHelix requete) {
  if (jeton.empty()) co_return erreur(std::string(TOKEN_INVALIDE));
  // The digest is the table key. The token itself stays in this frame until the end, since the
  // answer reader needs it to blank it out of error texts.
  const std::string cle = encodage::sha256_hex(jeton);
  auto attente = attente_budget(cle);
  if (!attente) co_return erreur(std::string(RATE_LIMITE));
  if (attente->count() > 0) {
    auto executeur = co_await asio::this_coro::executor;
    // The timer suspends this coroutine without blocking its thread, and the budget lock is not
    // held meanwhile.
    asio::steady_timer minuteur(executeur, *attente);
    co_await minuteur.async_wait(asio::use_awaitable);
  }
  auto q = requete_http(std::move(client_id), jeton, std::move(requete));
  auto r = co_await http::envoyer(std::move(q));
  co_return lire_reponse_helix(cle, action, jeton, std::move(r));
}

// The outer nullopt means that nothing was sent and the work may be tried later; an error inside
// means that the call was refused or failed. http::executer blocks the calling thread.
std::optional<Ou<std::string>> appeler_helix_texte_sans_attente(std::string client_id, const std::string& action,
                                                                const std::string& jeton, RequeteHelix requete) {
  if (jeton.empty()) return erreur(std::string(TOKEN_INVALIDE));
  const std::string cle = encodage::sha256_hex(jeton);
  auto attente = attente_budget_sans_reserver(cle);
  if (!attente || attente->count() > 0) return std::nullopt;
  auto r = http::executer(requete_http(std::move(client_id), jeton, std::move(requete)));
  return lire_reponse_helix(cle, action, jeton, std::move(r));
}

bool budget_au_dessus(const std::string& jeton, long marge) {
  std::lock_guard l(VERROU_BUDGETS);
  auto it = BUDGETS.find(encodage::sha256_hex(jeton));
  if (it == BUDGETS.end() || it->second.restant < 0) return true;
  // The margin itself is not enough: with marge 100, a count of 100 gives false and 101 gives
  // true, unless the reset has passed.
  return it->second.restant > marge || it->second.reset <= Horloge::now();
}

std::chrono::milliseconds delai_avant_reset(const std::string& jeton) {
  std::lock_guard l(VERROU_BUDGETS);
  auto it = BUDGETS.find(encodage::sha256_hex(jeton));
  if (it == BUDGETS.end()) return std::chrono::milliseconds(0);
  const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.reset - Horloge::now());
  // A reset in the past gives a negative difference, raised to 0 so that callers never get a
  // negative wait.
  return std::max(reste, std::chrono::milliseconds(0));
}

void definir_delai_requetes(std::chrono::milliseconds delai) { DELAI_REQUETE_MS = delai.count(); }

void oublier_budgets() {
  std::lock_guard l(VERROU_BUDGETS);
  BUDGETS.clear();
}

}  // namespace kivo::features::twitch
