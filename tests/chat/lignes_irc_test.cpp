// The IRC line handler over Twitch's own line shapes: what each line emits,
// asks of the avatar lookup, answers, and reports about the login.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "features/chat/lignes_irc.h"

using kivo::json;
namespace chat = kivo::features::chat;

namespace {

// Stands in for the client around the line handler: the callbacks record what the handler emits
// and which avatars it asks for. The records pile up over successive calls, so the table tests
// make a new Temoin for each row, while DemandesAvatar keeps one on purpose.
struct Temoin {
  std::vector<std::pair<std::string, json>> evenements;
  std::vector<std::string> avatars_demandes;
  // The ids whose avatar counts as known. Nothing adds to it, so an id that was asked for stays
  // unknown.
  std::vector<std::string> cache = {"111"};

  // The callbacks hold this, so the context must not outlive the Temoin. The clock is fixed at
  // 1700000000000, which lets a test tell a fallback timestamp from one read in the tags.
  chat::ContexteLigne contexte() {
    return {
        .emettre = [this](std::string_view n, const json& c) { evenements.emplace_back(std::string(n), c); },
        .avatar_connu =
            [this](const std::string& id) { return std::find(cache.begin(), cache.end(), id) != cache.end(); },
        .demander_avatar = [this](const std::string& id) { avatars_demandes.push_back(id); },
        .maintenant_ms = [] { return std::int64_t{1700000000000}; },
    };
  }
  chat::IssueLigne traiter(std::string_view ligne) { return chat::traiter_ligne_irc(ligne, contexte()); }
};

// Twitch's documented PRIVMSG, as its IRC guide shows it.
constexpr const char* PRIVMSG_TWITCH =
    "@badge-info=;badges=broadcaster/1,subscriber/12;color=#0D4200;display-name=Ronni;"
    "emotes=25:0-4,12-16/1902:6-10;id=b34ccfc7-4977-403a-8a94-33c6bac34fb8;mod=0;"
    "room-id=1337;subscriber=1;tmi-sent-ts=1507246572675;turbo=1;user-id=1337;user-type=global_mod "
    ":ronni!ronni@ronni.tmi.twitch.tv PRIVMSG #ronni :Kappa Keepo Kappa";

TEST(LignesIrc, UnPrivmsgDeTwitchDonneLeMessageEtLaPresence) {
  Temoin t;
  auto issue = t.traiter(PRIVMSG_TWITCH);
  EXPECT_FALSE(issue.login_refuse);
  EXPECT_FALSE(issue.reponse);
  // One chat line gives two events in a fixed order, the message and then the presence; the later
  // tests rely on index 0 being the message.
  ASSERT_EQ(t.evenements.size(), 2u);
  EXPECT_EQ(t.evenements[0].first, "chat:message");
  const json& m = t.evenements[0].second;
  EXPECT_EQ(m["plateforme"], "twitch");
  EXPECT_EQ(m["id"], "b34ccfc7-4977-403a-8a94-33c6bac34fb8");
  EXPECT_EQ(m["user_id"], "1337");
  EXPECT_EQ(m["login"], "ronni");
  EXPECT_EQ(m["display_name"], "Ronni");
  EXPECT_EQ(m["couleur"], "#0D4200");
  EXPECT_EQ(m["texte"], "Kappa Keepo Kappa");
  EXPECT_EQ(m["timestamp"], 1507246572675);
  // User 1337 isn't in the cache: the message goes out at once without an avatar, and the id is
  // passed to the lookup.
  EXPECT_FALSE(m.contains("avatar_url"));
  EXPECT_EQ(m["badges"], json::parse(R"([{"type":"broadcaster","version":"1"},{"type":"subscriber","version":"12"}])"));
  // In "25:0-4,12-16/1902:6-10" a slash separates emotes and a comma the ranges of one emote. That
  // makes three entries in tag order, not text order: they start at 0, 12 and 6.
  ASSERT_EQ(m["emotes"].size(), 3u);
  EXPECT_EQ(m["emotes"][0], json::parse(R"({"id":"25","start":0,"end":4,
      "url":"https://static-cdn.jtvnw.net/emoticons/v2/25/default/dark/1.0"})"));
  EXPECT_EQ(m["emotes"][1]["start"], 12);
  EXPECT_EQ(m["emotes"][2]["id"], "1902");
  EXPECT_EQ(t.evenements[1].first, "chat:presence");
  // Compared as a whole object, so a field added to the presence fails here.
  EXPECT_EQ(t.evenements[1].second, json::parse(R"({"plateforme":"twitch","user_id":"1337","login":"ronni",
      "display_name":"Ronni","timestamp":1507246572675})"));
  EXPECT_EQ(t.avatars_demandes, std::vector<std::string>{"1337"});
}

// A timestamp may carry one sign and must otherwise be all digits: "+42" gives 42, while "+-5",
// "12ab", a missing tag or a number too large for 64 bits falls back to the clock. An empty or
// missing display-name falls back to the login in the prefix.
TEST(LignesIrc, ChampsDuMessageSelonLesTags) {
  struct Cas {
    const char* ligne;
    const char* cle;
    json attendu;
  };
  // A badge splits at its first slash: "a/b/c" gives type a and version b/c. Without a slash the
  // version is "0", with nothing after it the version is empty, and an empty type drops the badge.
  // For emotes, "25:0-x,7,3-+9/26:7" keeps two ranges: the unreadable end x becomes 0, +9 reads as
  // 9, and the two 7s are dropped for want of a dash.
  const Cas cas[] = {
      {":bob!bob@bob PRIVMSG #c :salut", "display_name", "bob"},
      {"@display-name= :bob!bob@bob PRIVMSG #c :salut", "display_name", "bob"},
      {"@display-name=Élodie :elo!elo@elo PRIVMSG #c :ça va ? 🎉", "texte", "ça va ? 🎉"},
      {":bob!bob@bob PRIVMSG #c :un : deux :trois", "texte", "un : deux :trois"},
      {":bob!bob@bob PRIVMSG #c", "texte", ""},
      {"@tmi-sent-ts=-5 :bob PRIVMSG #c :x", "timestamp", -5},
      {"@tmi-sent-ts=+42 :bob PRIVMSG #c :x", "timestamp", 42},
      {"@tmi-sent-ts=12ab :bob PRIVMSG #c :x", "timestamp", 1700000000000},
      {"@tmi-sent-ts=+-5 :bob PRIVMSG #c :x", "timestamp", 1700000000000},
      {"@tmi-sent-ts=99999999999999999999 :bob PRIVMSG #c :x", "timestamp", 1700000000000},
      {":bob PRIVMSG #c :x", "timestamp", 1700000000000},
      {"@badges=subscriber/12,,vip/1 :bob PRIVMSG #c :x", "badges",
       json::parse(R"([{"type":"subscriber","version":"12"},{"type":"vip","version":"1"}])")},
      {"@badges=broadcaster,founder/,/3,a/b/c :bob PRIVMSG #c :x", "badges",
       json::parse(R"([{"type":"broadcaster","version":"0"},{"type":"founder","version":""},
                       {"type":"a","version":"b/c"}])")},
      {"@emotes=25:0-x,7,3-+9/26:7 :bob PRIVMSG #c :x", "emotes",
       json::parse(R"([{"id":"25","start":0,"end":0,"url":"https://static-cdn.jtvnw.net/emoticons/v2/25/default/dark/1.0"},
                       {"id":"25","start":3,"end":9,"url":"https://static-cdn.jtvnw.net/emoticons/v2/25/default/dark/1.0"}])")},
      // Ids that would change the address give nothing.
      {"@emotes=a.b:0-1/a?b:0-1/%2e:0-1/:0-1/emotesv2_9f-A:2-3 :bob PRIVMSG #c :x", "emotes",
       json::parse(R"([{"id":"emotesv2_9f-A","start":2,"end":3,
           "url":"https://static-cdn.jtvnw.net/emoticons/v2/emotesv2_9f-A/default/dark/1.0"}])")},
      // Positions count code points and pass on as given, even past the text.
      {"@emotes=1:2-3,100-200 :bob PRIVMSG #c :é😀ab", "emotes",
       json::parse(R"([{"id":"1","start":2,"end":3,"url":"https://static-cdn.jtvnw.net/emoticons/v2/1/default/dark/1.0"},
                       {"id":"1","start":100,"end":200,"url":"https://static-cdn.jtvnw.net/emoticons/v2/1/default/dark/1.0"}])")},
  };
  for (const auto& c : cas) {
    Temoin t;
    t.traiter(c.ligne);
    // Holds for the rows without a user-id too: the presence is sent even when the sender's id is
    // unknown.
    ASSERT_EQ(t.evenements.size(), 2u) << c.ligne;
    EXPECT_EQ(t.evenements[0].second[c.cle], c.attendu) << c.ligne;
  }
}

TEST(LignesIrc, LignesSansEvenement) {
  // A message needs a login in its prefix and the command in capitals. Ordinary server lines stay
  // silent, and so does a NOTICE that isn't about the login, such as slow mode: taking it for a
  // refusal would end the session. "PING" with no space after it gets no answer, unlike "PING " in
  // the next test.
  const char* lignes[] = {
      "PRIVMSG #c :sans prefixe",
      ":!bob@bob PRIVMSG #c :prefixe sans login",
      ":bob privmsg #c :casse differente",
      "",
      ":",
      "@",
      "@a=b",
      "   ",
      ":tmi.twitch.tv 372 bob :You are in a wonderful channel.",
      ":tmi.twitch.tv CAP * ACK :twitch.tv/tags twitch.tv/commands",
      ":bob!bob@bob.tmi.twitch.tv JOIN #bob",
      ":bob!bob@bob.tmi.twitch.tv PART #bob",
      "@emote-only=0;room-id=1 :tmi.twitch.tv ROOMSTATE #bob",
      "@msg-id=sub;system-msg=x :tmi.twitch.tv USERNOTICE #bob :hello",
      ":tmi.twitch.tv NOTICE #bob :This room is now in slow mode.",
      "PING",
      "\xff\xfe bad utf8 PRIVMSG",
  };
  for (const char* l : lignes) {
    Temoin t;
    auto issue = t.traiter(l);
    EXPECT_TRUE(t.evenements.empty()) << l;
    EXPECT_TRUE(t.avatars_demandes.empty()) << l;
    EXPECT_FALSE(issue.login_refuse) << l;
    EXPECT_FALSE(issue.login_accepte) << l;
    EXPECT_FALSE(issue.reponse) << l;
  }
}

TEST(LignesIrc, PingEtLogin) {
  struct Cas {
    const char* ligne;
    std::optional<std::string> reponse;
    bool accepte;
    bool refuse;
  };
  // The PONG repeats whatever follows "PING ", even nothing, and carries its own line end. Either
  // 001 or GLOBALUSERSTATE marks the login as accepted. A refusal is known by the NOTICE's text,
  // case included: "login unsuccessful" in small letters is neither accepted nor refused.
  const Cas cas[] = {
      {"PING :tmi.twitch.tv", "PONG :tmi.twitch.tv\r\n", false, false},
      {"PING x y", "PONG x y\r\n", false, false},
      {"PING ", "PONG \r\n", false, false},
      {":tmi.twitch.tv 001 bob :Welcome, GLHF!", std::nullopt, true, false},
      {"@badges=;color=;display-name=Bob;emote-sets=0;user-id=1;user-type= :tmi.twitch.tv GLOBALUSERSTATE",
       std::nullopt, true, false},
      {":tmi.twitch.tv NOTICE * :Login unsuccessful", std::nullopt, false, true},
      {":tmi.twitch.tv NOTICE * :Login authentication failed", std::nullopt, false, true},
      {":tmi.twitch.tv NOTICE * :Improperly formatted auth", std::nullopt, false, true},
      {":tmi.twitch.tv NOTICE * :login unsuccessful", std::nullopt, false, false},
  };
  for (const auto& c : cas) {
    Temoin t;
    auto issue = t.traiter(c.ligne);
    EXPECT_EQ(issue.reponse, c.reponse) << c.ligne;
    EXPECT_EQ(issue.login_accepte, c.accepte) << c.ligne;
    EXPECT_EQ(issue.login_refuse, c.refuse) << c.ligne;
    // A refusal both sets the flag and tells the pages why. An accepted login only sets its flag,
    // so the "connecte" state has to be announced by the handler's caller.
    if (c.refuse) {
      ASSERT_EQ(t.evenements.size(), 1u);
      EXPECT_EQ(t.evenements[0].first, "chat:connexion");
      EXPECT_EQ(t.evenements[0].second, json::parse(R"({"plateforme":"twitch","etat":"erreur",
          "message":"Authentification IRC échouée — reconnectez-vous à Twitch"})"));
    } else {
      EXPECT_TRUE(t.evenements.empty()) << c.ligne;
    }
  }
}

TEST(LignesIrc, LaModerationAtteintLesPages) {
  struct Cas {
    const char* ligne;
    json attendu;
  };
  // CLEARMSG removes one message, named by target-msg-id. CLEARCHAT depends on its trailing text:
  // with a login it targets that user, without one it clears everything. The ban's duration isn't
  // passed on, and the whole-object comparison would show it if it were.
  const Cas cas[] = {
      {"@login=ronni;room-id=;target-msg-id=abc-1;tmi-sent-ts=1642720582342 :tmi.twitch.tv CLEARMSG #bar :HeyGuys",
       json::parse(R"({"plateforme":"twitch","type":"message","id":"abc-1","login":"ronni"})")},
      {"@ban-duration=350;room-id=12345678;target-user-id=87654321;tmi-sent-ts=1642719320727 "
       ":tmi.twitch.tv CLEARCHAT #dallas :ronni",
       json::parse(R"({"plateforme":"twitch","type":"utilisateur","login":"ronni","user_id":"87654321"})")},
      {"@room-id=12345678;tmi-sent-ts=1642715695392 :tmi.twitch.tv CLEARCHAT #dallas",
       json::parse(R"({"plateforme":"twitch","type":"tout"})")},
  };
  for (const auto& c : cas) {
    Temoin t;
    t.traiter(c.ligne);
    // Moderation lines count as nobody's presence, so there is one event and not two.
    ASSERT_EQ(t.evenements.size(), 1u) << c.ligne;
    EXPECT_EQ(t.evenements[0].first, "chat:moderation");
    EXPECT_EQ(t.evenements[0].second, c.attendu);
  }
}

// The handler keeps no memory of its requests: it asks for each non-empty id that avatar_connu
// doesn't know. Avoiding a double lookup for 222 is therefore left to whoever supplies
// demander_avatar.
TEST(LignesIrc, DemandesAvatar) {
  Temoin t;
  t.traiter("@user-id=111 :connu PRIVMSG #c :x");  // already cached
  t.traiter("@user-id= :anonyme PRIVMSG #c :x");
  t.traiter("@user-id=222 :neuf PRIVMSG #c :x");
  t.traiter("@user-id=222 :neuf PRIVMSG #c :encore");  // asked again until cached
  EXPECT_EQ(t.avatars_demandes, (std::vector<std::string>{"222", "222"}));
  // Four messages with two events each: a cached or empty id changes the avatar request, not the
  // events.
  EXPECT_EQ(t.evenements.size(), 8u);
}

TEST(ParserIrc, TagsEtMessage) {
  // Each piece splits at its first equals sign, so c keeps "x=y", and b without one gets an empty
  // value. The later a wins, and the final semicolon leaves an empty key.
  auto tags = chat::parser_tags("a=1;b;c=x=y;a=2;");
  EXPECT_EQ(tags, (chat::Tags{{"a", "2"}, {"b", ""}, {"c", "x=y"}, {"", ""}}));
  // Tag escapes stay as received: the backslash and the s are not turned into a space.
  EXPECT_EQ(chat::parser_tags("k=a\\sb")["k"], "a\\sb");

  struct Cas {
    const char* texte;
    const char* prefix;
    const char* command;
    std::vector<std::string> params;
    std::optional<std::string> trailing;
  };
  // A leading colon opens a prefix only if a space follows the word, so ":seul" is trailing text.
  // An empty trailing differs from none: "CMD :" gives "" and "" gives nullopt. Runs of spaces and
  // tabs count as one separator.
  const Cas cas[] = {
      {":p CMD a b :t u", "p", "CMD", {"a", "b"}, "t u"},
      {"  :p   CMD   a  ", "p", "CMD", {"a"}, std::nullopt},
      {"CMD :", "", "CMD", {}, ""},
      {":seul", "", "", {}, "seul"},
      {":", "", "", {}, ""},
      {"", "", "", {}, std::nullopt},
      {":p :que du texte", "p", "", {}, "que du texte"},
      {"A\tB  C", "", "A", {"B", "C"}, std::nullopt},
  };
  for (const auto& c : cas) {
    auto m = chat::parser_message_irc(c.texte);
    EXPECT_EQ(m.prefix, c.prefix) << c.texte;
    EXPECT_EQ(m.command, c.command) << c.texte;
    EXPECT_EQ(m.params, c.params) << c.texte;
    EXPECT_EQ(m.trailing, c.trailing) << c.texte;
  }
}

}  // namespace
