/*
 * Sends requests to the community service and turns the replies into JSON values or error texts. A
 * command takes a client holding the headers and the time limit, fills an Envoi, then either calls
 * envoyer and judges the status itself, or goes through sans_resultat or reponse_json, which apply
 * the same 2xx test. An HTTP refusal is still a Reponse for envoyer, which fails only when no
 * status was received. The one state shared between calls is the atomic time limit, read as each
 * client is built.
 */
#include "features/reseau_social/client_reseau.h"

#include <algorithm>
#include <atomic>

#include <boost/beast/http/status.hpp>

#include "commun/encodage.h"
#include "commun/json_strict.h"
#include "commun/utf8.h"

namespace kivo::features::reseau_social {

namespace {

// In milliseconds. A change reaches only clients built afterwards, since each one carries its own
// copy.
std::atomic<std::chrono::milliseconds::rep> DELAI_MS{15000};

bool octet_permis(unsigned char c) { return c == 0x09 || (c >= 0x20 && c != 0x7F); }

// 404 gives "Not Found"; a code that Beast does not know, such as 299, gives the fallback text, as
// does one outside 100 to 999.
std::string raison(long statut) {
  if (statut >= 100 && statut <= 999) {
    const auto s = boost::beast::http::int_to_status(static_cast<unsigned>(statut));
    if (s != boost::beast::http::status::unknown) return std::string(boost::beast::http::obsolete_reason(s));
  }
  return "<unknown status code>";
}

}  // namespace

void definir_delai_requetes(std::chrono::milliseconds delai) { DELAI_MS = delai.count(); }

ClientReseau client_simple() { return {{}, std::chrono::milliseconds(DELAI_MS.load())}; }

ClientReseau client_avec_token(std::string_view token) {
  ClientReseau c = client_simple();
  if (token.empty()) return c;
  std::string valeur = "Bearer " + std::string(token);
  // The cast matters where char is signed: byte 0xE9 would be negative there and fail the >= 0x20
  // test, though bytes from 0x80 up are allowed.
  if (std::all_of(valeur.begin(), valeur.end(), [](char c) { return octet_permis(static_cast<unsigned char>(c)); }))
    c.entetes.emplace_back("Authorization", std::move(valeur));
  return c;
}

Envoi requete(std::string methode, std::string url, std::optional<json> corps) {
  Envoi e;
  e.methode = std::move(methode);
  e.url = std::move(url);
  e.corps = std::move(corps);
  return e;
}

asio::awaitable<Ou<Reponse>> envoyer(const ClientReseau& client, Envoi envoi, std::string_view echec) {
  const std::string prefixe = std::string(echec) + " : ";
  // Password, token and profile only ever travel encrypted, unless the
  // service runs on this very machine.
  if (auto o = http::origine(envoi.url); o && o->schema == "http" && !http::hote_local(o->hote))
    co_return erreur(prefixe + "adresse refusée : le service doit être en https hors de cette machine (« " + o->hote + " »)");

  http::RequeteHttp q;
  q.methode = std::move(envoi.methode);
  q.url = std::move(envoi.url);
  q.entetes = client.entetes;
  q.delai = client.delai;
  // Connecting may not outlast the call as a whole: a limit of 200 ms also caps the connection at
  // 200 ms.
  q.delai_connexion = std::min(client.delai, q.delai_connexion);
  q.redirections_meme_origine = true;
  if (envoi.corps) http::corps_json(q, *envoi.corps);
  q.parties = std::move(envoi.parties);
  auto r = co_await http::envoyer(std::move(q));
  // A 200 whose body was lost therefore comes back as a 200 with empty text: sans_resultat takes
  // it as done, while reponse_json still has to parse that text.
  if (!r) {
    // The head arrived, the body did not: an unreadable body is the empty text.
    if (r.error().statut_recu != 0) co_return Reponse{r.error().statut_recu, {}};
    co_return erreur(prefixe + r.error().texte);
  }
  co_return Reponse{r->statut, texte::utf8_repare(r->corps)};
}

std::string texte_refus(const Reponse& r) {
  if (auto v = json_strict::analyser(r.corps); v && v->is_object()) {
    // An "error" that is not a string is passed over: a 404 with {"error":5} gives "HTTP 404 Not
    // Found : {"error":5}".
    if (auto it = v->find("error"); it != v->end() && it->is_string()) return it->get<std::string>();
  }
  return "HTTP " + std::to_string(r.statut) + " " + raison(r.statut) + " : " + r.corps;
}

asio::awaitable<Resultat> sans_resultat(const ClientReseau& client, Envoi envoi, std::string_view echec) {
  auto r = co_await envoyer(client, std::move(envoi), echec);
  if (!r) co_return erreur(r.error());
  if (!r->succes()) co_return erreur(texte_refus(*r));
  co_return json();
}

asio::awaitable<Resultat> reponse_json(const ClientReseau& client, Envoi envoi, std::string_view echec,
                                       std::string_view invalide) {
  auto r = co_await envoyer(client, std::move(envoi), echec);
  if (!r) co_return erreur(r.error());
  if (!r->succes()) co_return erreur(texte_refus(*r));
  // Parsed only after the status test, so an HTML error page is reported as a refusal and not as
  // invalid JSON.
  auto v = json_strict::analyser(r->corps);
  if (!v) co_return erreur(std::string(invalide) + " : " + v.error());
  co_return std::move(*v);
}

std::string urlencode(std::string_view valeur) { return encodage::url_encoder(valeur); }

}  // namespace kivo::features::reseau_social
