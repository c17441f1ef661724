// 100,000 chat lines shaped as Twitch sends them (tagged PRIVMSG with
// badges, emotes, accents and emoji, plus PING, USERNOTICE, ROOMSTATE)
// through the line handler, against a bare split of the same lines on
// spaces, in the same run, best of five each. Target: at least 100,000
// lines/s on one core for the handler; the ratio to the split is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "features/chat/lignes_irc.h"

namespace {

namespace chat = kivo::features::chat;
constexpr double CIBLE_LIGNES_S = 100000;
constexpr std::size_t LIGNES = 100000;

std::vector<std::string> fabriquer_lignes() {
  const std::string modeles[] = {
      "@badge-info=subscriber/14;badges=subscriber/12,premium/1;color=#1E90FF;display-name=Élodie_{};"
      "emotes=25:0-4,12-16/1902:6-10;first-msg=0;flags=;id=b34ccfc7-4977-403a-8a94-33c6bac34f{};mod=0;"
      "returning-chatter=0;room-id=1337;subscriber=1;tmi-sent-ts=1507246572675;turbo=0;user-id={};user-type= "
      ":elodie_{}!elodie_{}@elodie_{}.tmi.twitch.tv PRIVMSG #streamer :Kappa Keepo Kappa ça marche très bien 🎉🔥",
      "@badges=;color=;display-name=bob{};emotes=;id=0c7c1b2e-{};tmi-sent-ts=1642715695392;user-id={} "
      ":bob{}!bob{}@bob{}.tmi.twitch.tv PRIVMSG #streamer :salut tout le monde, quelle partie !",
      "PING :tmi.twitch.tv",
      "@badge-info=;badges=staff/1,broadcaster/1;color=#008000;display-name=ronni;emotes=;id=db25007f-{};"
      "login=ronni;mod=0;msg-id=resub;msg-param-cumulative-months=6;msg-param-streak-months=2;room-id=12345678;"
      "subscriber=1;system-msg=ronni\\shas\\ssubscribed\\sfor\\s6\\smonths!;tmi-sent-ts=1507246572675;user-id={} "
      ":tmi.twitch.tv USERNOTICE #dallas :Great stream -- keep it up!",
      "@emote-only=0;followers-only=-1;r9k=0;room-id=12345678;slow=0;subs-only=0 :tmi.twitch.tv ROOMSTATE #bar",
  };
  std::vector<std::string> lignes;
  lignes.reserve(LIGNES);
  for (std::size_t i = 0; i < LIGNES; ++i) {
    std::string l = modeles[i % std::size(modeles)];
    // The search resumes at p, where the number was just written. Digits never contain "{}", so
    // each pass removes one slot and the loop ends.
    for (auto p = l.find("{}"); p != std::string::npos; p = l.find("{}", p)) l.replace(p, 2, std::to_string(i));
    lignes.push_back(std::move(l));
  }
  return lignes;
}

// Keeps the fastest of five runs, since other load on the machine can only add time. The 1e9 start
// is replaced by any real duration.
template <class F>
double meilleur_de_cinq(F&& f) {
  double meilleur = 1e9;
  for (int essai = 0; essai < 5; ++essai) {
    auto debut = std::chrono::steady_clock::now();
    f();
    meilleur = std::min(meilleur, std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count());
  }
  return meilleur;
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  const auto lignes = fabriquer_lignes();
  // Both counters run on through all five passes, so the printed totals stand for 500,000 lines,
  // not for one pass.
  std::size_t evenements = 0, mots = 0;
  // The callbacks do next to nothing: events are only counted, every avatar is reported as known
  // and the clock stays at 0. The measured time is thus the handler's own work, without delivery
  // or avatar fetching.
  chat::ContexteLigne ctx{
      .emettre = [&](std::string_view, const kivo::json&) { ++evenements; },
      .avatar_connu = [](const std::string&) { return true; },
      .demander_avatar = [](const std::string&) {},
      .maintenant_ms = [] { return std::int64_t{0}; },
  };
  const double nous = meilleur_de_cinq([&] {
    for (const auto& l : lignes) (void)chat::traiter_ligne_irc(l, ctx);
  });
  // The pieces are views into the line, so no text is copied, but the vector is new for each line
  // and its allocations are part of the split's cost.
  const double decoupe = meilleur_de_cinq([&] {
    for (const auto& l : lignes) {
      std::vector<std::string_view> m;
      std::string_view v(l);
      for (auto p = v.find(' '); p != std::string_view::npos; p = v.find(' ')) {
        m.push_back(v.substr(0, p));
        v.remove_prefix(p + 1);
      }
      // What follows the last space is a word too: "PING :tmi.twitch.tv" gives one piece in the
      // loop and one here.
      m.push_back(v);
      mots += m.size();
    }
  });
  const double debit = LIGNES / nous;
  // The ratio divides times, which gives the handler's throughput over the split's: 0.1 s for the
  // split and 0.4 s for the handler print 0.25. It is informative only; the exit code depends on
  // the lines per second.
  std::printf("chat_lignes %zu lignes : %.0f lignes/s ; découpe nue : %.0f lignes/s ; ratio %.2f ; "
              "(cible >= %.0f lignes/s) %s [%zu évènements, %zu mots]\n",
              LIGNES, debit, LIGNES / decoupe, decoupe / nous, CIBLE_LIGNES_S, debit >= CIBLE_LIGNES_S ? "OK" : "ÉCHEC",
              evenements, mots);
  return debit >= CIBLE_LIGNES_S ? 0 : 1;
}
