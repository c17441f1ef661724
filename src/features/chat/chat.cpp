#include "features/chat/chat.h"

#include <array>

#include <spdlog/spdlog.h>

#include "execution/runtime.h"

namespace kivo::features::chat {

namespace {

// Unicode White_Space beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 18> ESPACES_UNICODE = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F"};

std::string_view rogner_unicode(std::string_view s) {
  auto blanc_devant = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    if (t.front() == ' ' || (t.front() >= '\t' && t.front() <= '\r')) return 1;
    if (t.starts_with("\u3000")) return 3;
    for (auto e : ESPACES_UNICODE)
      if (t.starts_with(e)) return e.size();
    return 0;
  };
  auto blanc_derriere = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    if (t.back() == ' ' || (t.back() >= '\t' && t.back() <= '\r')) return 1;
    if (t.ends_with("\u3000")) return 3;
    for (auto e : ESPACES_UNICODE)
      if (t.ends_with(e)) return e.size();
    return 0;
  };
  while (auto n = blanc_devant(s)) s.remove_prefix(n);
  while (auto n = blanc_derriere(s)) s.remove_suffix(n);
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
    if (auto chat = services.obtenir<ChatManager>()) execution::attendre(chat->twitch().deconnecter());
  };
  return s;
}

asio::awaitable<Resultat> chat_connecter(coquille::Application& app, ChatManager& chat,
                                         std::optional<std::string> plateforme) {
  const std::string p(rogner_unicode(plateforme.value_or("")));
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
