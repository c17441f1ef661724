/*
 * Checks that ecrire_atomiquement() replaces a file as a whole: after each success the target
 * holds exactly the new content, and after each failure the old file is still there with no
 * temporary beside it. The fixture gives each test a folder of its own, so that listing the folder
 * shows what a call left behind. The last test starts this same binary again as a separate writer,
 * picked by a test filter and switched on by an environment variable, and kills it while it loops.
 */
#include "commun/fichier_atomique.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commun/encodage.h"

namespace fs = std::filesystem;
using kivo::ecrire_atomiquement;

extern char** environ;

namespace {

// A file that can't be opened reads as an empty string, so a check against non-empty text also
// proves that the file exists.
std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Only the target itself may remain: a leftover temporary is a leak.
std::vector<fs::path> contenu_du_dossier(const fs::path& d) {
  std::vector<fs::path> v;
  for (const auto& e : fs::directory_iterator(d)) v.push_back(e.path().filename());
  return v;
}

class FichierAtomique : public ::testing::Test {
 protected:
  fs::path dossier;
  void SetUp() override {
    dossier = fs::temp_directory_path() / ("kivo-atomique-" + kivo::encodage::uuid_v4_hex());
    fs::create_directories(dossier);
  }
  void TearDown() override { fs::remove_all(dossier); }
};

}  // namespace

TEST_F(FichierAtomique, CreeEtRemplaceAvecLesDroitsDemandes) {
  const auto cible = dossier / "kivo-config.dat";
  ASSERT_TRUE(ecrire_atomiquement(cible, "premier"));
  EXPECT_EQ(lire(cible), "premier");
  // With no mode given the file is expected as 0600. The mask keeps the nine read, write and
  // execute bits and drops the set-id and sticky ones.
  EXPECT_EQ(fs::status(cible).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The length is given because the text holds a zero byte: built from the pointer alone, the
  // string would stop after "a".
  std::string binaire("a\0b\xff", 4);
  ASSERT_TRUE(ecrire_atomiquement(cible, binaire, fs::perms::owner_read | fs::perms::group_read));
  EXPECT_EQ(lire(cible), binaire);
  EXPECT_EQ(fs::status(cible).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);

  // The file now has mode 0440, with no write bit at all, yet it can be replaced: a rename needs
  // write access to the folder, not to the file it covers.
  ASSERT_TRUE(ecrire_atomiquement(cible, ""));
  EXPECT_EQ(fs::file_size(cible), 0u);
  EXPECT_EQ(contenu_du_dossier(dossier), std::vector<fs::path>{"kivo-config.dat"});
}

TEST_F(FichierAtomique, UnLienSymboliqueEstRemplaceSansEcrireASaCible) {
  const auto ailleurs = dossier / "ailleurs";
  const auto lien = dossier / "lien";
  { std::ofstream(ailleurs) << "intact"; }
  fs::create_symlink(ailleurs, lien);
  ASSERT_TRUE(ecrire_atomiquement(lien, "nouveau"));
  EXPECT_EQ(lire(ailleurs), "intact");
  EXPECT_FALSE(fs::is_symlink(lien));
  EXPECT_EQ(lire(lien), "nouveau");
}

TEST_F(FichierAtomique, EchecsNommentLeFichierEtLaissentLAncien) {
  // Missing folder: nothing created.
  auto r = ecrire_atomiquement(dossier / "absent" / "f.json", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("f.json"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("No such file"), std::string::npos) << r.error();

  // The rename fails (the target is a folder): the temporary file is removed.
  fs::create_directories(dossier / "occupe" / "dedans");
  r = ecrire_atomiquement(dossier / "occupe", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("occupe"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_directory(dossier / "occupe" / "dedans"));
  EXPECT_EQ(contenu_du_dossier(dossier), std::vector<fs::path>{"occupe"});

  EXPECT_FALSE(ecrire_atomiquement(dossier / "", "x"));
}

TEST_F(FichierAtomique, EchecDEcritureEnCoursGardeLAncienContenu) {
  const auto cible = dossier / "coffre";
  ASSERT_TRUE(ecrire_atomiquement(cible, "ancien"));
  // A file-size limit makes write() fail half-way, as a full disk would.
  rlimit avant{};
  getrlimit(RLIMIT_FSIZE, &avant);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Once ignored, write()
  // returns an error instead, and ecrire_atomiquement() can report it.
  auto ancien_signal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit petite = avant;
  // Just the soft limit goes down, so an ordinary process may raise it again. The limit and the
  // signal handler are both restored before the first assertion, since a failed ASSERT leaves the
  // test at once.
  petite.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &petite);
  auto r = ecrire_atomiquement(cible, std::string(100000, 'n'));
  setrlimit(RLIMIT_FSIZE, &avant);
  std::signal(SIGXFSZ, ancien_signal);

  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("coffre"), std::string::npos) << r.error();
  EXPECT_EQ(lire(cible), "ancien");
  EXPECT_EQ(contenu_du_dossier(dossier), std::vector<fs::path>{"coffre"});
}

TEST_F(FichierAtomique, EcrituresSimultaneesDonnentUnFichierEntier) {
  const auto cible = dossier / "partage";
  std::vector<std::thread> fils;
  for (int i = 0; i < 8; ++i)
    fils.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) ASSERT_TRUE(ecrire_atomiquement(cible, std::string(50000, static_cast<char>('a' + i))));
    });
  for (auto& f : fils) f.join();
  const auto fin = lire(cible);
  ASSERT_EQ(fin.size(), 50000u);
  // Each thread writes a letter of its own, so a second letter here would mean that two writes
  // were mixed. The size check above also guarantees that fin[0] exists.
  EXPECT_EQ(fin.find_first_not_of(fin[0]), std::string::npos);
  EXPECT_EQ(contenu_du_dossier(dossier), std::vector<fs::path>{"partage"});
}

// Helper process for the test below: rewrites the file in a loop until killed.
TEST(FichierAtomiqueEcrivain, Boucle) {
  const char* cible = std::getenv("KIVO_TEST_ECRIVAIN");
  if (cible == nullptr) GTEST_SKIP() << "processus auxiliaire du test de coupure";
  for (unsigned n = 0;; ++n) (void)ecrire_atomiquement(cible, std::string(1 << 20, static_cast<char>('a' + n % 2)));
}

TEST_F(FichierAtomique, UnProcessusTueEnPleineEcritureNeLaissePasDeFichierCasse) {
  const auto cible = dossier / "twitch.hold";
  // A whole file is in place before the first writer starts, so the checks below hold even if a
  // writer is killed before it has replaced anything.
  ASSERT_TRUE(ecrire_atomiquement(cible, std::string(1 << 20, 'a')));
  const std::string env = "KIVO_TEST_ECRIVAIN=" + cible.string();
  for (int tour = 0; tour < 5; ++tour) {
    std::string filtre = "--gtest_filter=FichierAtomiqueEcrivain.Boucle";
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {exe.data(), filtre.data(), nullptr};
    std::vector<char*> envp;
    // The child gets this process's environment plus one variable. The vector holds bare pointers,
    // so env must stay alive until posix_spawn() has returned.
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // The wait grows from 150 ms to 298 ms over the five rounds, so that the kill falls at
    // different points of the writer's loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * tour));
    kill(pid, SIGKILL);
    int statut = 0;
    waitpid(pid, &statut, 0);
    ASSERT_TRUE(WIFSIGNALED(statut)) << "the writer ended on its own";

    const auto c = lire(cible);
    ASSERT_EQ(c.size(), 1u << 20);
    EXPECT_EQ(c.find_first_not_of(c[0]), std::string::npos);
  }
  // Temporaries of the killed writers may remain (hidden, never read); the target is whole.
}
