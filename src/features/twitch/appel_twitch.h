#pragma once
// How every Twitch call goes out: the client id, the OAuth form posts and the
// Helix requests (Client-Id and Bearer, the per-token rate budget), and what
// Twitch's refusals become. Tokens travel in headers and bodies only, never
// in an address, a log line or an error text.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/client_http.h"
#include "commun/resultat.h"
#include "coquille/application.h"

namespace kivo::features::twitch {

namespace asio = boost::asio;

// The short codes the pages branch on.
inline constexpr const char* EN_ATTENTE = "en_attente";
inline constexpr const char* RALENTIR = "ralentir";
inline constexpr const char* CODE_EXPIRE = "code_expire";
inline constexpr const char* RATE_LIMITE = "rate_limite";
inline constexpr const char* TOKEN_EXPIRE = "token_expire";    // Helix 401 (kind reconnexion_requise)
inline constexpr const char* TOKEN_INVALIDE = "token_invalide";  // validation 401, refused refresh

// A budget that runs out resets at most this far away before a call waits for it.
inline constexpr std::chrono::seconds ATTENTE_BUDGET_MAX{10};

// The client id of every OAuth and Helix call: the settings key
// "twitch-client-id" when the user set one, else the endpoints record's.
std::string identifiant_client(coquille::Application& app);

// POST of a form to Twitch OAuth ("/device", "/token", ...). A transport
// failure reads "Erreur {action} : {cause}".
asio::awaitable<Ou<http::ReponseHttp>> poster_oauth(std::string chemin,
                                                     std::vector<std::pair<std::string, std::string>> champs,
                                                     std::string action);
// GET of Twitch OAuth with "Authorization: OAuth {jeton}" (validation).
asio::awaitable<Ou<http::ReponseHttp>> lire_oauth(std::string chemin, std::string jeton, std::string action);

struct RequeteHelix {
  std::string methode = "GET";
  std::string chemin;  // "/channels"
  std::vector<std::pair<std::string, std::string>> parametres;
  std::optional<json> corps;
  // The whole call's limit when not the default one.
  std::optional<std::chrono::milliseconds> delai;
};

// One Helix call. Answers the decoded JSON body (null for an empty one), or:
// "token_expire" (401), "Permission Twitch manquante : {scope}" (401 naming
// a scope), "rate_limite" (429, or budget spent until a reset beyond
// ATTENTE_BUDGET_MAX: then nothing is sent), "Erreur {action} : ..." for
// transport failures and other statuses, "{action} invalide : ..." for a
// body that is not JSON.
asio::awaitable<Resultat> appeler_helix(coquille::Application& app, std::string action, std::string jeton,
                                        RequeteHelix requete);
// The same with the client id already read (work that outlives the command
// that started it holds no reference to the application).
asio::awaitable<Resultat> appeler_helix(std::string client_id, std::string action, std::string jeton,
                                        RequeteHelix requete);

// The same call with its answer's body left as text (empty when there is
// none): for long answers read another way than into a tree.
asio::awaitable<Ou<std::string>> appeler_helix_texte(std::string client_id, std::string action, std::string jeton,
                                                    RequeteHelix requete);

// The same, blocking (from the blocking pool), for work done ahead of time:
// nullopt, with nothing sent, when the budget is spent and the call would
// have to wait for its reset.
std::optional<Ou<std::string>> appeler_helix_texte_sans_attente(std::string client_id, const std::string& action,
                                                                const std::string& jeton, RequeteHelix requete);

// Whether this token's budget, as Twitch last told it, holds more than
// `marge` points (true when unknown or past its reset): work done ahead of
// time keeps its hands off the points the user's own calls will need.
bool budget_au_dessus(const std::string& jeton, long marge);

// Twitch's own "message" of an error answer, cut short and cleaned, with the
// given secret blanked out if a peer echoed it.
std::string message_twitch(const http::ReponseHttp& r, const std::string& secret = {});
// "Erreur {action} : HTTP {statut}" followed by Twitch's message when there is one.
std::string texte_statut(const std::string& action, const http::ReponseHttp& r, const std::string& secret = {});

// How long until this token's spent budget resets (0 when it is not spent or
// the reset is unknown): a paging loop waits that long, then resumes.
std::chrono::milliseconds delai_avant_reset(const std::string& jeton);

// Tests: a shorter time-out for Twitch's answers (15 s by default).
void definir_delai_requetes(std::chrono::milliseconds delai);
// Tests: forgets every token's budget.
void oublier_budgets();

}  // namespace kivo::features::twitch
