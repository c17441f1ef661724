#pragma once
// The chat client's limits and the seams tests replace: where the tokens come
// from, how long a reconnection second lasts, what was written.
#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "coquille/application.h"
#include "features/chat/tokens_coffre.h"

namespace kivo::features::chat {

using LecteurTokens = std::function<boost::asio::awaitable<Ou<TokensTwitch>>(coquille::Application&)>;

struct ReglagesChat {
  // Resolution, TCP, TLS and the WebSocket upgrade.
  std::chrono::milliseconds delai_ouverture{10000};
  // From the upgrade to 001 / GLOBALUSERSTATE.
  std::chrono::milliseconds delai_login{15000};
  std::chrono::milliseconds periode_keepalive{180000};
  // What one second of the reconnection waits lasts (tests shorten it).
  std::chrono::milliseconds seconde_reprise{1000};
  // A frame larger than this ends the session.
  std::size_t taille_max_trame = 1024 * 1024;

  // Avatars: one round per tick, each request bounded, failed rounds
  // retried after a wait that doubles from the first value up to the last.
  std::chrono::milliseconds periode_avatars{2000};
  std::chrono::milliseconds delai_requete_avatars{10000};
  std::chrono::milliseconds attente_echec_avatars_min{2000};
  std::chrono::milliseconds attente_echec_avatars_max{120000};

  // The vault read (at connect, at each later attempt, after an avatar 401).
  LecteurTokens lire_tokens = [](coquille::Application& app) { return lire_tokens_coffre(app); };

  // Observers for tests: each reconnection wait (in nominal seconds) and
  // each chat text whose write completed.
  std::function<void(std::chrono::seconds)> sur_attente;
  std::function<void(const std::string&)> sur_ecrit;
};

}  // namespace kivo::features::chat
