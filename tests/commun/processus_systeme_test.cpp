/*
 * Checks how running processes are listed, recognised by their executable and killed, using real
 * sleep processes as subjects. A Dormeur starts one and takes care of killing and reaping it, even
 * when an assertion leaves the test early. Recognition is tested against a false command line, a
 * renamed binary and a replaced one, which shows that the file behind the process counts and not
 * the name it was started with.
 */
#include "commun/processus_systeme.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commun/encodage.h"

namespace fs = std::filesystem;
namespace pr = kivo::processus;

extern char** environ;

namespace {

// A child that sleeps, killed and reaped at the end of the test.
struct Dormeur {
  pid_t pid = -1;
  explicit Dormeur(const fs::path& programme, std::string arg0 = "") {
    // argv[0] is free text chosen by whoever starts a program. Passing arg0 makes a sleep process
    // that claims another name, while the kernel still knows its real file.
    std::string p = programme.string(), a0 = arg0.empty() ? p : arg0, duree = "30";
    char* argv[] = {a0.data(), duree.data(), nullptr};
    // On failure pid goes back to -1, which keeps the destructor from signalling or waiting for
    // anything. Tests check pid > 0 before they use it.
    if (posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  ~Dormeur() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Symbolic links are resolved because the tests compare this path with the one the kernel reports,
// which is the final file.
fs::path sleep_reel() { return fs::canonical("/bin/sleep"); }

class ProcessusSysteme : public ::testing::Test {
 protected:
  fs::path dossier;
  void SetUp() override {
    dossier = fs::temp_directory_path() / ("kivo-exe-" + kivo::encodage::uuid_v4_hex());
    fs::create_directories(dossier);
  }
  void TearDown() override { fs::remove_all(dossier); }
};

}  // namespace

TEST_F(ProcessusSysteme, ListeContientCeProcessusEtSesEnfants) {
  Dormeur d(sleep_reel());
  ASSERT_GT(d.pid, 0);
  auto liste = pr::lister_processus();
  ASSERT_TRUE(liste) << liste.error();
  auto trouver = [&](pid_t pid) {
    return std::find_if(liste->begin(), liste->end(), [&](const auto& p) { return p.pid == pid; });
  };
  auto moi = trouver(getpid());
  ASSERT_NE(moi, liste->end());
  EXPECT_EQ(moi->executable, pr::executable_courant());
  auto enfant = trouver(d.pid);
  ASSERT_NE(enfant, liste->end());
  EXPECT_EQ(enfant->executable, sleep_reel());
  // Kernel threads (no executable) are left out.
  EXPECT_EQ(trouver(2), liste->end());
}

TEST_F(ProcessusSysteme, MemeExecutableParInode) {
  EXPECT_TRUE(pr::meme_executable(getpid(), pr::executable_courant()));
  EXPECT_TRUE(pr::meme_executable_que_moi(getpid()));

  // A command line that mentions our executable is not our executable.
  Dormeur d(sleep_reel(), pr::executable_courant().string());
  ASSERT_GT(d.pid, 0);
  EXPECT_FALSE(pr::meme_executable(d.pid, pr::executable_courant()));
  EXPECT_FALSE(pr::meme_executable_que_moi(d.pid));
  EXPECT_TRUE(pr::meme_executable(d.pid, sleep_reel()));

  // Linux gives out no process number this high, so this stands for a process that doesn't exist.
  // Such a number, a negative one and a missing file all answer false.
  EXPECT_FALSE(pr::meme_executable(999999999, sleep_reel()));
  EXPECT_FALSE(pr::meme_executable(-1, sleep_reel()));
  EXPECT_FALSE(pr::meme_executable(d.pid, dossier / "absent"));
}

TEST_F(ProcessusSysteme, BinaireRenommeOuRemplace) {
  const auto copie = dossier / "kivo-dashboard";
  fs::copy_file(sleep_reel(), copie);
  fs::permissions(copie, fs::perms::owner_all);
  Dormeur d(copie);
  ASSERT_GT(d.pid, 0);
  EXPECT_TRUE(pr::meme_executable(d.pid, copie));

  // Renamed while running: still the same file.
  const auto renomme = dossier / "autre-nom";
  fs::rename(copie, renomme);
  EXPECT_TRUE(pr::meme_executable(d.pid, renomme));

  // Deleted and replaced by a new file at the same path: no longer the same.
  fs::remove(renomme);
  fs::copy_file(sleep_reel(), renomme);
  // The running child keeps the deleted file's inode in use, so the new copy can't receive the
  // same inode number and the comparison stays meaningful.
  EXPECT_FALSE(pr::meme_executable(d.pid, renomme));
  auto liste = pr::lister_processus();
  ASSERT_TRUE(liste);
  auto it = std::find_if(liste->begin(), liste->end(), [&](const auto& p) { return p.pid == d.pid; });
  ASSERT_NE(it, liste->end());
  EXPECT_TRUE(it->executable.string().ends_with(" (deleted)")) << it->executable;
}

TEST(EnvoyerKill, TueLeProcessusEtRefuseLesCiblesDangereuses) {
  Dormeur d(sleep_reel());
  ASSERT_GT(d.pid, 0);
  ASSERT_TRUE(pr::envoyer_kill(d.pid));
  int statut = 0;
  ASSERT_EQ(waitpid(d.pid, &statut, 0), d.pid);
  EXPECT_TRUE(WIFSIGNALED(statut) && WTERMSIG(statut) == SIGKILL);
  // The child is already reaped, and its number may be given to another process. Clearing pid
  // stops the destructor from killing that one.
  d.pid = -1;

  // To kill(), 0 means the caller's own process group, -1 everything it may signal, and -5 the
  // group numbered 5. Process 1 and the test itself are refused as well.
  for (pid_t interdit : {0, -1, 1, -5, getpid()}) {
    auto r = pr::envoyer_kill(interdit);
    EXPECT_FALSE(r) << interdit;
    if (!r) {
      EXPECT_NE(r.error().find("refusé"), std::string::npos) << r.error();
    }
  }
  auto absent = pr::envoyer_kill(999999999);
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("999999999"), std::string::npos);
}
