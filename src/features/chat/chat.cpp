/*
 * Registers the chat manager as a service and turns the pages' four commands into calls on its
 * Twitch client. Connecting, disconnecting and the state query trim the platform name, Unicode
 * spaces included, before comparing it. Client errors are passed on to the page, and a command
 * with nothing to return answers null.
 */
#include "features/chat/chat.h"

#include <array>

#include <spdlog/spdlog.h>

#include "execution/runtime.h"

namespace kivo::features::chat {

namespace {

// Unicode White_Space beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> ESPACES_UNICODE = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// The length of the white space at the start (or the end) of `t`, 0 for none.
std::size_t blanc(std::string_view t, bool devant) {
  if (t.empty()) return 0;
  const char c = devant ? t.front() : t.back();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Compares whole UTF-8 sequences, so trimming removes complete characters and cannot leave half
  // of one behind.
  for (auto e : ESPACES_UNICODE)
    if (devant ? t.starts_with(e) : t.ends_with(e)) return e.size();
  return 0;
}

// Returns a view into `s`, which must outlive it. For a no-break space, "twitch" and a plain
// space, it drops 2 bytes in front, then 1 behind.
std::string_view rogner_unicode(std::string_view s) {
  while (auto n = blanc(s, true)) s.remove_prefix(n);
  while (auto n = blanc(s, false)) s.remove_suffix(n);
  return s;
}

bool est_twitch(const std::optional<std::string>& plateforme) {
  // A view into `plateforme` itself: value_or would hand back a temporary.
  const std::string_view p = plateforme ? rogner_unicode(*plateforme) : std::string_view{};
  return p.empty() || p == "twitch";
}

}  // namespace

Service service() {
  Service s;
  s.nom = "le chat";
  s.demarrer = [](Services& services) -> Ou<void> {
    services.enregistrer<ChatManager>(std::make_shared<ChatManager>());
    return {};
  };
  s.arreter = [](Services& services) {
    // The stop hook is not a coroutine, so the disconnect is handed to execution::attendre.
    // Nothing happens if the manager was not registered.
    if (auto chat = services.obtenir<ChatManager>()) execution::attendre(chat->twitch().deconnecter());
  };
  return s;
}

asio::awaitable<Resultat> chat_connecter(coquille::Application& app, ChatManager& chat,
                                         std::optional<std::string> plateforme) {
  // A named copy, because the trimmed view must not point into a temporary.
  const std::string brut = plateforme.value_or("");
  const std::string p(rogner_unicode(brut));
  if (p == "dlive") co_return erreur("DLive n'est pas encore implémenté — à venir");
  if (p == "youtube") co_return erreur("YouTube n'est pas encore implémenté — à venir");
  if (p == "kick") co_return erreur("Kick n'est pas encore implémenté — à venir");
  if (!p.empty() && p != "twitch") co_return erreur("Plateforme inconnue : " + p);
  auto r = co_await chat.twitch().connecter(app);
  if (!r) co_return erreur(r.error());
  co_return nullptr;
}

asio::awaitable<Resultat> chat_deconnecter(ChatManager& chat, std::optional<std::string> plateforme) {
  if (est_twitch(plateforme)) co_await chat.twitch().deconnecter();
  co_return nullptr;
}

asio::awaitable<Resultat> chat_est_connecte(ChatManager& chat, std::optional<std::string> plateforme) {
  // Another platform name gives false, not an error.
  co_return json(est_twitch(plateforme) && chat.twitch().est_connecte());
}

asio::awaitable<Resultat> chat_envoyer_message(ChatManager& chat, std::string message,
                                               std::optional<std::string> plateforme) {
  const std::string p = plateforme.value_or("twitch");
  if (p != "twitch") co_return erreur("Plateforme '" + p + "' non supportée");
  auto r = chat.twitch().envoyer_message(std::move(message));
  if (!r) co_return erreur(r.error());
  co_return nullptr;
}

}  // namespace kivo::features::chat
