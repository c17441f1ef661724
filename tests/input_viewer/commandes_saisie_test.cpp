// The input and speedrun commands through the dispatcher.
#include <future>

#include <gtest/gtest.h>

#include "commandes.h"
#include "features/speedrun/speedrun.h"

namespace kivo {
namespace {

Resultat appeler(Services& s, const std::string& nom, json args) {
  std::promise<Resultat> p;
  auto f = p.get_future();
  coquille::pont::Appel a{nom, std::move(args), "main", [&p](Resultat r) { p.set_value(std::move(r)); }};
  EXPECT_TRUE(commandes::dispatcher(s, std::move(a))) << nom;
  return f.get();
}

TEST(CommandesSpeedrun, IndisponibleApresDecodage) {
  Services s;
  const json tous = {{"start", true}, {"split", true}, {"reset", false}};
  json demarrer = tous;
  demarrer["totalSplits"] = 3;
  for (auto [nom, args] : std::vector<std::pair<std::string, json>>{{"speedrun_maj_settings", tous},
                                                                    {"speedrun_demarrer", demarrer},
                                                                    {"speedrun_arreter", json::object()},
                                                                    {"speedrun_charger_asl", {{"path", "/x.asl"}}}}) {
    auto r = appeler(s, nom, args);
    ASSERT_FALSE(r.has_value()) << nom;
    EXPECT_EQ(std::string(r.error()), features::speedrun::TEXTE_INDISPONIBLE) << nom;
  }
  auto sans_total = appeler(s, "speedrun_demarrer", tous);
  ASSERT_FALSE(sans_total.has_value());
  EXPECT_NE(sans_total.error().find("« totalSplits »"), std::string::npos);
  EXPECT_EQ(appeler(s, "speedrun_est_actif", json::object()).value(), json(false));
}

}  // namespace
}  // namespace kivo
