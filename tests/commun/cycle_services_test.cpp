// Starting and stopping the services: dependency order, the reverse on exit,
// a failing start that does not stop the others, and the application's own
// list (OBS, then the chat, then the server on exit).
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "commun/cycle_services.h"
#include "services_application.h"

namespace kivo {
namespace {

// Builds services that write what happens to them: a start appends "+" and the name, a stop "-"
// and the name, so comparing one vector checks both order and completeness. The callbacks keep a
// pointer to the journal, so it must stay in place and outlive the cycle that calls them.
struct Journal {
  std::vector<std::string> lignes;

  Service service(std::string nom, std::vector<std::string> apres = {}, bool echoue = false) {
    Service s;
    s.nom = nom;
    s.apres = std::move(apres);
    s.demarrer = [this, nom, echoue](Services&) -> Ou<void> {
      // Logged before the possible failure, so a start that fails still leaves its line.
      lignes.push_back("+" + nom);
      if (echoue) return erreur("port occupé");
      return {};
    };
    s.arreter = [this, nom](Services&) { lignes.push_back("-" + nom); };
    return s;
  }
};

TEST(CycleServices, DependancesPuisOrdreDeLaListeEtInverseALaSortie) {
  Journal j;
  // "obs" names "chat" though listed before it; "serveur" is free.
  CycleServices cycle({j.service("obs", {"chat"}), j.service("chat", {"serveur"}), j.service("serveur")});
  Services services;
  ASSERT_TRUE(cycle.demarrer(services));
  cycle.arreter(services);
  EXPECT_EQ(j.lignes, (std::vector<std::string>{"+serveur", "+chat", "+obs", "-obs", "-chat", "-serveur"}));
}

TEST(CycleServices, UnServiceQuiEchoueEstSignaleEtLesAutresDemarrentEtSArretent) {
  std::ostringstream sortie;
  // The default logger is shared by the whole process, and the temporary one writes to a local
  // stream. The old logger must be back before that stream is destroyed, so no ASSERT, which could
  // return early, stands between the two swaps.
  auto ancien = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(sortie)));

  Journal j;
  CycleServices cycle({j.service("le serveur de diffusion", {}, true), j.service("obs", {"le serveur de diffusion"})});
  Services services;
  // One service failing does not make the whole start fail: obs starts although it depends on the
  // failed one. The failed service is stopped as well, so a stop callback must cope with a start
  // that did not succeed.
  EXPECT_TRUE(cycle.demarrer(services));
  cycle.arreter(services);
  spdlog::set_default_logger(ancien);

  EXPECT_EQ(j.lignes, (std::vector<std::string>{"+le serveur de diffusion", "+obs", "-obs", "-le serveur de diffusion"}));
  EXPECT_NE(sortie.str().find("[App] Impossible de démarrer le serveur de diffusion : port occupé"), std::string::npos)
      << sortie.str();
}

TEST(CycleServices, ListeIncoherenteRefuseeSansRienDemarrer) {
  Journal j;
  Services services;
  {
    CycleServices cycle({j.service("a", {"inconnu"})});
    auto r = cycle.demarrer(services);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Service « a » : dépendance inconnue « inconnu »");
  }
  {
    // Each of the two waits for the other, so no valid order exists.
    CycleServices cycle({j.service("a", {"b"}), j.service("b", {"a"})});
    EXPECT_FALSE(cycle.demarrer(services));
  }
  // The list is checked before the first start; otherwise "+a" or "+b" could appear here.
  EXPECT_TRUE(j.lignes.empty());
}

TEST(ServicesApplication, LaSortieArreteOBSPuisLeChatPuisLeServeur) {
  // Only the names and the computed order are used; none of these real services is started.
  auto liste = app::services_application();
  std::vector<std::string> noms;
  for (const auto& s : liste) noms.push_back(s.nom);
  auto ordre = ordre_demarrage(liste);
  ASSERT_TRUE(ordre);
  std::vector<std::string> sortie;
  // The order holds indices into the list, and walking it backwards gives the stop order.
  for (auto it = ordre->rbegin(); it != ordre->rend(); ++it) sortie.push_back(liste[*it].nom);
  EXPECT_EQ(sortie, (std::vector<std::string>{"les raccourcis clavier", "la capture d'entrées", "le client OBS", "le chat",
                                              "le serveur de diffusion"}));
}

}  // namespace
}  // namespace kivo
