// The capture's threads: the fake pads over their socket, end to end through
// the reader, and starts and stops that never leave two readers.
#include <linux/input.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "execution/runtime.h"
#include "features/input_viewer/capture_input.h"
#include "features/input_viewer/source_factice.h"

namespace kivo::features::input_viewer {
namespace {

using namespace std::chrono_literals;

// What the reader emitted, waited on.
struct Recepteur {
  std::mutex m;
  std::condition_variable cv;
  std::vector<json> recus;
  CaptureInput::Emetteur emetteur() {
    return [this](std::string_view nom, const json& c) {
      if (nom != "input-viewer:manette") return;
      std::lock_guard l(m);
      recus.push_back(c);
      cv.notify_all();
    };
  }
  // The first received state (from index `depuis`) that satisfies `p`.
  std::optional<json> attendre(std::function<bool(const json&)> p, std::size_t& depuis) {
    std::unique_lock l(m);
    std::optional<json> r;
    cv.wait_for(l, 5s, [&] {
      for (; depuis < recus.size(); ++depuis)
        if (p(recus[depuis])) {
          r = recus[depuis++];
          return true;
        }
      return false;
    });
    return r;
  }
};

class ClientFactice {
 public:
  explicit ClientFactice(const std::string& chemin) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, chemin.c_str(), sizeof a.sun_path - 1);
    connecte_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval t{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  ~ClientFactice() { ::close(fd_); }
  bool connecte() const { return connecte_; }
  json envoyer(const std::string& ligne) {
    const std::string l = ligne + "\n";
    if (::send(fd_, l.data(), l.size(), MSG_NOSIGNAL) < 0) return {{"erreur", "envoi"}};
    std::string r;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') r += c;
    return json::parse(r, nullptr, false);
  }

 private:
  int fd_ = -1;
  bool connecte_ = false;
};

std::string chemin_socket(const char* nom) {
  return (std::filesystem::temp_directory_path() / (std::string("kivo-") + nom + "-" + std::to_string(::getpid()))).string();
}

// A capture reading the fake pads of a socket at `chemin`, started.
struct BancFactice {
  std::string chemin;
  std::shared_ptr<MoyeuFactice> moyeu;
  std::unique_ptr<CaptureInput> capture;
  Recepteur r;
  explicit BancFactice(const char* nom) : chemin(chemin_socket(nom)) {
    auto m = ouvrir_moyeu_factice(chemin);
    if (!m) {
      ADD_FAILURE() << m.error();
      return;
    }
    moyeu = *m;
    capture = std::make_unique<CaptureInput>([m = moyeu]() -> Ou<std::unique_ptr<SourceManettes>> { return creer_source_factice(m); });
    capture->demarrer(r.emetteur());
  }
  ~BancFactice() {
    capture.reset();
    ::unlink(chemin.c_str());
  }
};

TEST(CaptureFactice, BrancherAppuyerDebrancherArriventAuxPages) {
  BancFactice banc("manettes");
  ASSERT_TRUE(banc.capture);
  auto& capture = *banc.capture;
  auto& r = banc.r;
  ClientFactice client(banc.chemin);
  ASSERT_TRUE(client.connecte());

  EXPECT_EQ(client.envoyer(R"({"brancher":{"nom":"Xbox Wireless Controller","vendor":1118,"pilote":"xpad"}})"),
            json({{"id", 0}}));
  EXPECT_EQ(client.envoyer(R"({"brancher":{"nom":"Pro Controller","pilote":"nintendo","gachettesNumeriques":true}})"),
            json({{"id", 1}}));
  std::size_t i = 0;
  auto e = r.attendre([](const json& j) { return j["connectee"] == true; }, i);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["id"], "Xbox Wireless Controller");

  // xpad's BTN_X (left) is slot 2; the stick is read from the absinfo range.
  client.envoyer(R"({"evenements":{"id":0,"liste":[[1,307,1],[3,0,32767],[0,0,0]]}})");
  e = r.attendre([](const json& j) { return j["boutons"][2] == true; }, i);
  ASSERT_TRUE(e);
  EXPECT_FLOAT_EQ((*e)["axes"][0].get<float>(), 1.0f);

  // Unplugging the reported pad: the empty state, then the other pad.
  client.envoyer(R"({"debrancher":0})");
  ASSERT_TRUE(r.attendre([](const json& j) { return j["connectee"] == false; }, i));
  e = r.attendre([](const json& j) { return j["connectee"] == true; }, i);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["id"], "Pro Controller");
  client.envoyer(R"({"evenements":{"id":1,"liste":[[1,312,1],[0,0,0]]}})");
  ASSERT_TRUE(r.attendre([](const json& j) { return j["boutons"][6] == true; }, i));

  // It vanishes: the empty state once.
  client.envoyer(R"({"disparaitre":1})");
  ASSERT_TRUE(r.attendre([](const json& j) { return j["connectee"] == false; }, i));

  // Bad lines are answered, never fatal; ids are not reused.
  EXPECT_TRUE(client.envoyer("pas du json").contains("erreur"));
  EXPECT_TRUE(client.envoyer(R"({"evenements":{"id":9,"liste":[]}})").contains("erreur"));
  EXPECT_TRUE(client.envoyer(R"({"evenements":{"id":0,"liste":[[1,2]]}})").contains("erreur"));
  EXPECT_EQ(client.envoyer(R"({"brancher":{}})"), json({{"id", 2}}));
  capture.arreter_et_attendre();
  EXPECT_EQ(capture.lecteurs_vivants(), 0);
}

TEST(CaptureFactice, UnRedemarrageRenvoieLEtatDesManettesPresentes) {
  BancFactice banc("redemarrage");
  ASSERT_TRUE(banc.capture);
  auto& capture = *banc.capture;
  auto& r = banc.r;
  ClientFactice client(banc.chemin);
  client.envoyer(R"({"brancher":{"nom":"Pad"}})");
  std::size_t i = 0;
  ASSERT_TRUE(r.attendre([](const json& j) { return j["connectee"] == true; }, i));
  capture.arreter();
  capture.demarrer(r.emetteur());
  ASSERT_TRUE(r.attendre([](const json& j) { return j["connectee"] == true; }, i));
}

// Each state sent as an event is relayed too; a stop forgets the relayed
// state, and nothing is relayed after it.
TEST(CaptureFactice, LesEtatsSontRelayesJusquALArret) {
  const std::string chemin = chemin_socket("relais");
  auto moyeu = ouvrir_moyeu_factice(chemin);
  ASSERT_TRUE(moyeu) << moyeu.error();
  std::mutex m;
  std::vector<json> relayes;
  std::vector<int> oublis;  // how many states were relayed at each stop
  int ailleurs = 0;         // relays made off the context given for them
  // The reader runs on the context of whoever writes what it relays.
  struct Fil {
    boost::asio::io_context contexte;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> garde{contexte.get_executor()};
    std::thread t{[this] { contexte.run(); }};
    ~Fil() {
      garde.reset();
      t.join();
    }
  } fil;
  auto& contexte = fil.contexte;
  CaptureInput capture([mo = *moyeu]() -> Ou<std::unique_ptr<SourceManettes>> { return creer_source_factice(mo); },
                       {.relayer = [&](const json& e) {
                          std::lock_guard l(m);
                          relayes.push_back(e);
                          if (!contexte.get_executor().running_in_this_thread()) ++ailleurs;
                        },
                        .oublier = [&] {
                          std::lock_guard l(m);
                          oublis.push_back(static_cast<int>(relayes.size()));
                        },
                        .contexte = [&]() -> boost::asio::io_context& { return contexte; }});
  Recepteur r;
  capture.demarrer(r.emetteur());
  ClientFactice client(chemin);
  ASSERT_TRUE(client.connecte());
  client.envoyer(R"({"brancher":{"nom":"Pad","pilote":"xpad"}})");
  client.envoyer(R"({"evenements":{"id":0,"liste":[[1,304,1],[0,0,0]]}})");
  std::size_t i = 0;
  ASSERT_TRUE(r.attendre([](const json& j) { return j["boutons"][0] == true; }, i));
  // The relay follows the event on the reader's thread.
  for (int n = 0; n < 500; ++n) {
    {
      std::lock_guard l(m);
      if (!relayes.empty() && relayes.back()["boutons"][0] == true) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  capture.arreter();
  client.envoyer(R"({"evenements":{"id":0,"liste":[[1,304,0],[0,0,0]]}})");
  std::this_thread::sleep_for(100ms);
  capture.arreter_et_attendre();
  std::lock_guard l(m);
  EXPECT_EQ(relayes, r.recus) << "the same states, in the same order";
  ASSERT_FALSE(relayes.empty());
  EXPECT_EQ(relayes.back()["boutons"][0], true);
  EXPECT_EQ(oublis, std::vector<int>{static_cast<int>(relayes.size())}) << "forgotten once, after the last relay";
  EXPECT_EQ(ailleurs, 0);
  ::unlink(chemin.c_str());
}

// The reader follows the source's descriptors as they come and go: a client
// that leaves and one that comes (often on the number just freed) are heard.
TEST(CaptureFactice, UnClientQuiRevientEstEntendu) {
  BancFactice banc("revient");
  ASSERT_TRUE(banc.capture);
  std::size_t i = 0;
  for (int n = 0; n < 3; ++n) {
    ClientFactice client(banc.chemin);
    ASSERT_TRUE(client.connecte());
    EXPECT_EQ(client.envoyer(R"({"brancher":{"nom":"Pad"}})"), json({{"id", n}})) << n;
    client.envoyer(R"({"evenements":{"id":)" + std::to_string(n) + R"(,"liste":[[1,304,1],[0,0,0]]}})");
    ASSERT_TRUE(banc.r.attendre([](const json& j) { return j["boutons"][0] == true; }, i)) << n;
    client.envoyer(R"({"debrancher":)" + std::to_string(n) + "}");
    ASSERT_TRUE(banc.r.attendre([](const json& j) { return j["connectee"] == false; }, i)) << n;
  }
}

// A source with nothing to read: the reader only waits to be stopped.
struct SourceMuette : SourceManettes {
  std::vector<int> descripteurs() const override { return {}; }
  bool lire(std::vector<EvenementSource>&) override { return false; }
  std::vector<ManetteVue> connectees() const override { return {}; }
  std::string source_mappage() const override { return "muette"; }
};

TEST(CaptureInput, MilleDemarragesArretsLaissentUnLecteurAuPlus) {
  CaptureInput capture([]() -> Ou<std::unique_ptr<SourceManettes>> { return std::make_unique<SourceMuette>(); });
  for (int i = 0; i < 1000; ++i) {
    capture.demarrer([](std::string_view, const json&) {});
    capture.demarrer([](std::string_view, const json&) {});  // already on: nothing
    capture.arreter();
    capture.arreter();  // already off: nothing
  }
  capture.demarrer([](std::string_view, const json&) {});
  EXPECT_TRUE(capture.active());
  capture.arreter_et_attendre();
  EXPECT_FALSE(capture.active());
  EXPECT_EQ(capture.max_lecteurs_simultanes(), 1);
  EXPECT_EQ(capture.lecteurs_vivants(), 0);
}

TEST(CaptureInput, BibliothequeIndisponibleLaisseLaCaptureAllumee) {
  std::atomic<int> essais{0};
  CaptureInput capture([&]() -> Ou<std::unique_ptr<SourceManettes>> {
    ++essais;
    return erreur("pas de udev");
  });
  capture.demarrer([](std::string_view, const json&) { ADD_FAILURE() << "rien ne doit être émis"; });
  for (int i = 0; i < 200 && (essais.load() == 0 || capture.lecteurs_vivants() > 0); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(essais.load(), 1);
  EXPECT_EQ(capture.lecteurs_vivants(), 0) << "le lecteur s'est terminé";
  EXPECT_TRUE(capture.active());
  capture.arreter_et_attendre();
}

TEST(CaptureInput, LecteurAuReposNEmetRienEtSArreteAussitot) {
  std::atomic<int> emis{0};
  CaptureInput capture([]() -> Ou<std::unique_ptr<SourceManettes>> { return std::make_unique<SourceMuette>(); });
  capture.demarrer([&](std::string_view, const json&) { ++emis; });
  std::this_thread::sleep_for(50ms);
  const auto debut = std::chrono::steady_clock::now();
  capture.arreter_et_attendre();
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 500ms) << "le réveil interrompt l'attente";
  EXPECT_EQ(emis.load(), 0);
}

// The shared blocking pool may be full of calls that do not return soon (a
// keyring prompt): opening the pads does not queue behind them, so a start,
// a stop and the exit hook's wait still end.
TEST(CaptureInput, UnPoolBloquantPleinNeRetientNiDemarrageNiArret) {
  constexpr int FILS_DU_POOL = 8;
  std::latch occupes(FILS_DU_POOL);
  std::promise<void> liberer;
  std::shared_future<void> liberation = liberer.get_future().share();
  for (int i = 0; i < FILS_DU_POOL; ++i)
    boost::asio::post(execution::pool_bloquant(), [&occupes, liberation] {
      occupes.count_down();
      liberation.wait();
    });
  occupes.wait();
  std::atomic<bool> ouverte{false};
  CaptureInput capture([&]() -> Ou<std::unique_ptr<SourceManettes>> {
    ouverte = true;
    return std::make_unique<SourceMuette>();
  });
  auto fin = std::async(std::launch::async, [&] {
    capture.demarrer([](std::string_view, const json&) {});
    for (int i = 0; i < 200 && !ouverte; ++i) std::this_thread::sleep_for(5ms);
    capture.arreter_et_attendre();
  });
  const bool finie = fin.wait_for(3s) == std::future_status::ready;
  liberer.set_value();
  fin.wait();
  EXPECT_TRUE(finie) << "the stop waited for the blocking pool";
  EXPECT_TRUE(ouverte.load());
  EXPECT_EQ(capture.lecteurs_vivants(), 0);
}

}  // namespace
}  // namespace kivo::features::input_viewer
