/*
 * Turns one line of Twitch IRC into events for the pages and a verdict for the session. A line is
 * split into tags, prefix, command, parameters and trailing text, then handled by command. The
 * handler never touches the network: a reply to send and the login's outcome go back in the
 * result, while events, avatar lookups and the clock come through callbacks in the context.
 * Malformed parts are mostly skipped or given a default, so one bad tag does not cost the whole
 * message.
 */
#include "features/chat/lignes_irc.h"

#include <array>
#include <charconv>

#include <spdlog/spdlog.h>

#include "commun/texte.h"

namespace kivo::features::chat {

namespace {

constexpr std::string_view SERVEUR_EMOTES = "https://static-cdn.jtvnw.net";

// Twitch's replies to a PASS it does not take (its IRC guide lists these).
constexpr std::array<std::string_view, 3> REFUS_LOGIN = {
    "Login unsuccessful", "Login authentication failed", "Improperly formatted auth"};

bool est_espace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string valeur_tag(const Tags& tags, std::string_view nom) {
  auto it = tags.find(nom);
  return it == tags.end() ? std::string{} : it->second;
}

// Empty pieces are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece.
// The views point into `s`.
std::vector<std::string_view> decouper(std::string_view s, char sep) {
  std::vector<std::string_view> morceaux;
  std::size_t debut = 0;
  while (true) {
    auto fin = s.find(sep, debut);
    morceaux.push_back(s.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut));
    if (fin == std::string_view::npos) break;
    debut = fin + 1;
  }
  return morceaux;
}

// Signed decimal with at most one leading "+" or "-", the whole text.
std::optional<std::int64_t> lire_entier_signe(std::string_view s) {
  // from_chars reads a leading "-" but not a "+", so the plus is removed by hand. The digit test
  // then keeps "+-5" from being read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both conditions are needed: overflow sets `ec`, while trailing text as in "12x" stops the
  // reading early without an error.
  if (ec != std::errc{} || fin != s.data() + s.size()) return std::nullopt;
  return v;
}

// Unsigned decimal, optional leading "+"; anything unreadable counts as 0.
std::uint64_t lire_position(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint64_t v = 0;
  if (s.empty() || s.front() == '+' || s.front() == '-') return 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || fin != s.data() + s.size()) return 0;
  return v;
}

// The id is placed in the emote's URL, so characters that could change the path, such as "/" or
// "?", rule it out.
bool id_emote_sur(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

json moderation(std::string_view type) { return json{{"plateforme", "twitch"}, {"type", type}}; }

}  // namespace

json vers_json(const MessageChat& m) {
  json badges = json::array();
  for (const auto& b : m.badges) badges.push_back({{"type", b.type}, {"version", b.version}});
  json emotes = json::array();
  for (const auto& e : m.emotes) emotes.push_back({{"id", e.id}, {"start", e.start}, {"end", e.end}, {"url", e.url}});
  return json{{"plateforme", "twitch"}, {"id", m.id},           {"user_id", m.user_id},
              {"login", m.login},       {"display_name", m.display_name}, {"couleur", m.couleur},
              {"texte", m.texte},       {"badges", badges},     {"emotes", emotes},
              {"timestamp", m.timestamp}};
}

json presence_json(const MessageChat& m) {
  return json{{"plateforme", "twitch"},
              {"user_id", m.user_id},
              {"login", m.login},
              {"display_name", m.display_name},
              {"timestamp", m.timestamp}};
}

json etat_connexion_json(std::string_view etat) { return json{{"plateforme", "twitch"}, {"etat", etat}}; }

Tags parser_tags(std::string_view texte) {
  Tags tags;
  for (auto morceau : decouper(texte, ';')) {
    // Cuts at the first "=", so a value may contain others. When a key is repeated, the last value
    // wins.
    auto egal = morceau.find('=');
    if (egal == std::string_view::npos)
      tags.insert_or_assign(std::string(morceau), std::string{});
    else
      tags.insert_or_assign(std::string(morceau.substr(0, egal)), std::string(morceau.substr(egal + 1)));
  }
  return tags;
}

// For ":ana!ana@hote PRIVMSG #ana :salut : toi", the prefix is "ana!ana@hote", the command
// PRIVMSG, the one parameter "#ana" and the trailing text "salut : toi". A leading colon with no
// space after it is not a prefix; the rest then becomes the trailing text.
MessageIrc parser_message_irc(std::string_view texte) {
  MessageIrc m;
  std::string_view reste = texte::rogner(texte);
  if (!reste.empty() && reste.front() == ':') {
    auto espace = reste.find(' ');
    if (espace != std::string_view::npos) {
      m.prefix = std::string(reste.substr(1, espace - 1));
      reste.remove_prefix(espace + 1);
      while (!reste.empty() && est_espace(reste.front())) reste.remove_prefix(1);
    }
  }
  std::string_view milieu;
  // The first " :" ends the parameters; later ones belong to the text. The trailing field stays
  // unset when there is no such mark, which differs from an empty text.
  if (auto sep = reste.find(" :"); sep != std::string_view::npos) {
    milieu = reste.substr(0, sep);
    m.trailing = std::string(reste.substr(sep + 2));
  } else if (!reste.empty() && reste.front() == ':') {
    m.trailing = std::string(reste.substr(1));
  } else {
    milieu = reste;
  }
  std::size_t i = 0;
  while (i < milieu.size()) {
    while (i < milieu.size() && est_espace(milieu[i])) ++i;
    std::size_t debut = i;
    while (i < milieu.size() && !est_espace(milieu[i])) ++i;
    if (i > debut) {
      std::string mot(milieu.substr(debut, i - debut));
      if (m.command.empty() && m.params.empty())
        m.command = std::move(mot);
      else
        m.params.push_back(std::move(mot));
    }
  }
  return m;
}

std::optional<BadgeChat> parser_badges(std::string_view entree) {
  auto barre = entree.find('/');
  // Without a slash `barre` is npos and the whole entry is the name. Thus "subscriber/12" gives
  // version "12", "vip" gives "0", and "/1" is dropped for lack of a name.
  std::string_view nom = entree.substr(0, barre);
  if (nom.empty()) return std::nullopt;
  if (barre == std::string_view::npos) return BadgeChat{std::string(nom), "0"};
  return BadgeChat{std::string(nom), std::string(entree.substr(barre + 1))};
}

// Ranges are flattened to one entry per occurrence: "25:0-4,12-16/1902:6-10" gives two entries for
// 25 and one for 1902. Positions are kept as received.
std::vector<EmoteChat> parser_emotes(std::string_view tag) {
  std::vector<EmoteChat> emotes;
  if (tag.empty()) return emotes;
  for (auto partie : decouper(tag, '/')) {
    auto deux_points = partie.find(':');
    if (deux_points == std::string_view::npos) continue;
    std::string_view id = partie.substr(0, deux_points);
    if (!id_emote_sur(id)) continue;
    for (auto plage : decouper(partie.substr(deux_points + 1), ',')) {
      auto tiret = plage.find('-');
      if (tiret == std::string_view::npos) continue;
      EmoteChat e;
      e.id = std::string(id);
      e.start = lire_position(plage.substr(0, tiret));
      e.end = lire_position(plage.substr(tiret + 1));
      e.url = std::string(SERVEUR_EMOTES) + "/emoticons/v2/" + e.id + "/default/dark/1.0";
      emotes.push_back(std::move(e));
    }
  }
  return emotes;
}

std::optional<MessageChat> construire_message_chat(const Tags& tags, std::string_view prefix,
                                                   const std::optional<std::string>& trailing,
                                                   const std::function<std::int64_t()>& maintenant_ms) {
  MessageChat m;
  // The login is what precedes "!", or the whole prefix if there is none. It is the one field a
  // message cannot do without; the others may stay empty or fall back.
  m.login = std::string(prefix.substr(0, prefix.find('!')));
  if (m.login.empty()) return std::nullopt;
  m.texte = trailing.value_or("");
  m.user_id = valeur_tag(tags, "user-id");
  m.display_name = valeur_tag(tags, "display-name");
  if (m.display_name.empty()) m.display_name = m.login;
  m.couleur = valeur_tag(tags, "color");
  m.id = valeur_tag(tags, "id");
  // The server's own send time is preferred; the local clock serves when the tag is missing or
  // unreadable.
  if (auto ts = lire_entier_signe(valeur_tag(tags, "tmi-sent-ts")))
    m.timestamp = *ts;
  else
    m.timestamp = maintenant_ms ? maintenant_ms() : 0;
  if (auto badges = valeur_tag(tags, "badges"); !badges.empty())
    for (auto entree : decouper(badges, ','))
      if (auto b = parser_badges(entree)) m.badges.push_back(std::move(*b));
  m.emotes = parser_emotes(valeur_tag(tags, "emotes"));
  return m;
}

IssueLigne traiter_ligne_irc(std::string_view ligne, const ContexteLigne& ctx) {
  IssueLigne issue;
  // Answered before any parsing, with the argument returned untouched: "PING :tmi.twitch.tv" gives
  // "PONG :tmi.twitch.tv".
  if (ligne.size() >= 5 && ligne.starts_with("PING ")) {
    issue.reponse = "PONG " + std::string(ligne.substr(5)) + "\r\n";
    return issue;
  }
  Tags tags;
  std::string_view reste = ligne;
  if (reste.starts_with('@')) {
    auto espace = reste.find(' ');
    // An "@" with no space has no message after its tags, so only the sign is removed and the rest
    // is parsed as an ordinary line.
    if (espace == std::string_view::npos) {
      reste.remove_prefix(1);
    } else {
      tags = parser_tags(reste.substr(1, espace - 1));
      reste.remove_prefix(espace + 1);
    }
  }
  MessageIrc m = parser_message_irc(reste);
  auto emettre = [&](std::string_view nom, const json& charge) {
    if (ctx.emettre) ctx.emettre(nom, charge);
  };
  const std::string premier = m.params.empty() ? std::string{} : m.params.front();
  const std::string texte = m.trailing.value_or("");

  if (m.command == "001") {
    spdlog::info("[Chat/Twitch] Bienvenue IRC : {}", texte);
    issue.login_accepte = true;
  } else if (m.command == "GLOBALUSERSTATE") {
    // Also counts as acceptance; the session ignores the repeat if 001 came first.
    issue.login_accepte = true;
  } else if (m.command == "JOIN") {
    spdlog::debug("[Chat/Twitch] JOIN {}", premier);
  } else if (m.command == "PART") {
    spdlog::debug("[Chat/Twitch] PART {}", premier);
  } else if (m.command == "NOTICE") {
    spdlog::info("[Chat/Twitch] NOTICE : {}", texte);
    // The reply is searched for anywhere in the text. The break keeps the error event to one even
    // if several phrases match.
    for (auto refus : REFUS_LOGIN) {
      if (texte.find(refus) == std::string::npos) continue;
      spdlog::error("[Chat/Twitch] Authentification IRC échouée — token invalide ou sans scope chat:read");
      json charge = etat_connexion_json("erreur");
      charge["message"] = TEXTE_AUTH_ECHOUEE;
      emettre(EVENEMENT_CONNEXION, charge);
      issue.login_refuse = true;
      break;
    }
  } else if (m.command == "CLEARMSG") {
    spdlog::debug("[Chat/Twitch] CLEARMSG reçu");
    auto id = valeur_tag(tags, "target-msg-id");
    // Without the message's id the pages could not tell what to remove, so no event is sent.
    if (!id.empty()) {
      json charge = moderation("message");
      charge["id"] = id;
      charge["login"] = valeur_tag(tags, "login");
      emettre(EVENEMENT_MODERATION, charge);
    }
  } else if (m.command == "CLEARCHAT") {
    spdlog::debug("[Chat/Twitch] CLEARCHAT reçu");
    // The trailing text names the user whose messages go; without it the whole chat is cleared.
    if (!texte.empty()) {
      json charge = moderation("utilisateur");
      charge["login"] = texte;
      charge["user_id"] = valeur_tag(tags, "target-user-id");
      emettre(EVENEMENT_MODERATION, charge);
    } else {
      emettre(EVENEMENT_MODERATION, moderation("tout"));
    }
  } else if (m.command == "PRIVMSG") {
    auto message = construire_message_chat(tags, m.prefix, m.trailing, ctx.maintenant_ms);
    if (!message) return issue;
    // Asks only for users missing from the cache, and does not wait: the message goes out at once,
    // whatever the lookup gives.
    if (!message->user_id.empty() && ctx.avatar_connu && !ctx.avatar_connu(message->user_id) && ctx.demander_avatar)
      ctx.demander_avatar(message->user_id);
    emettre(EVENEMENT_MESSAGE, vers_json(*message));
    emettre(EVENEMENT_PRESENCE, presence_json(*message));
  }
  return issue;
}

}  // namespace kivo::features::chat
