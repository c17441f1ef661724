#pragma once
// What every community-service command shares: the per-call client (bearer
// header and time-out), the address check, the one request, the refusal text
// and the query-value encoder. Each command builds its client, sends exactly
// one request and forgets everything; nothing is kept between calls.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/client_http.h"
#include "commun/resultat.h"

namespace kivo::features::reseau_social {

namespace asio = boost::asio;

// The default headers and the limit of one call.
struct ClientReseau {
  std::vector<std::pair<std::string, std::string>> entetes;
  std::chrono::milliseconds delai;
};

// "Authorization: Bearer <token>" when the token is not empty and holds no
// control byte (0x00-0x08, 0x0A-0x1F, 0x7F); otherwise no header at all.
ClientReseau client_avec_token(std::string_view token);
// No header (sign-up and log-in); the same time limit.
ClientReseau client_simple();

// Tests only: the limit of every call (15 s otherwise), counted from the
// connection until the whole body is read.
void definir_delai_requetes(std::chrono::milliseconds delai);

// A reply as the commands see it. A body that could not be read (time-out
// or connection lost after the head) is the empty text.
struct Reponse {
  long statut = 0;
  std::string corps;
  bool succes() const { return statut >= 200 && statut <= 299; }
};

struct Envoi {
  std::string methode = "GET";
  std::string url;                     // apiBase + path (+ query), concatenated as is
  std::optional<json> corps;           // JSON body
  std::vector<http::PartieMultipart> parties;  // multipart body
};

// Built by a function, never braced into a coroutine's argument (g++ 12
// copies such an argument's short strings wrongly into the frame).
Envoi requete(std::string methode, std::string url, std::optional<json> corps = std::nullopt);

// Sends one request. A base that is plain http off this machine is refused
// before anything is sent, and so is a request that cannot go out; both fail
// with `echec` + " : " + the cause (e.g. "Erreur connexion : …").
asio::awaitable<Ou<Reponse>> envoyer(const ClientReseau& client, Envoi envoi, std::string_view echec);

// The text of a refused reply: the body's string member "error", unchanged,
// else "HTTP <status> <reason> : <body>".
std::string texte_refus(const Reponse& r);

// The calls whose result is null: sent, and a 2xx reply is null whatever its body.
asio::awaitable<Resultat> sans_resultat(const ClientReseau& client, Envoi envoi, std::string_view echec);
// Sent, refused unless 2xx, and the body parsed as JSON (`invalide` + " : " + cause otherwise).
asio::awaitable<Resultat> reponse_json(const ClientReseau& client, Envoi envoi, std::string_view echec,
                                       std::string_view invalide);

// Percent-encoding of one query value (unreserved characters kept, upper-case hex).
std::string urlencode(std::string_view valeur);

}  // namespace kivo::features::reseau_social
