/*
 * Runs real programs through executer() and lancer_detache() and checks what comes back: exit
 * code, the two outputs kept apart, time-out, truncation and launch errors. Most cases are short
 * shell scripts built by sh(), which has a generous default time limit so that just the time-out
 * tests reach theirs. Two helpers read /proc to find out what became of processes that the tests
 * didn't start themselves.
 */
#include "commun/processus.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace pr = kivo::processus;

namespace {

pr::Commande sh(std::string script, std::chrono::milliseconds delai = 10s) {
  return {"sh", {"-c", std::move(script)}, delai, std::nullopt};
}

bool processus_vivant(pid_t pid) {
  // A zombie still answers kill(0); look at its state instead.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string ligne;
  if (!std::getline(f, ligne)) return false;
  // The line reads like "123 (sleep) S 1 ...". The name may itself hold spaces or brackets, so the
  // search is for the last ")"; the state letter stands two characters after it.
  const auto p = ligne.rfind(')');
  return p != std::string::npos && p + 2 < ligne.size() && ligne[p + 2] != 'Z';
}

// Zombie children of this process (as /proc shows them).
int zombies_enfants() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string ligne;
    // Entries of /proc that are not processes have no such line, and a process may end between the
    // listing and the read. Both are passed over.
    if (!std::getline(f, ligne)) continue;
    const auto p = ligne.rfind(')');
    if (p == std::string::npos) continue;
    char etat = 0;
    int parent = 0;
    // After the name come the state and the parent's number. Counting just this process's own
    // children keeps zombies from elsewhere on the machine out of the result.
    if (std::sscanf(ligne.c_str() + p + 2, "%c %d", &etat, &parent) == 2 && etat == 'Z' && parent == getpid()) ++n;
  }
  return n;
}

}  // namespace

TEST(Executer, SortiesCodeEtArgumentsLitteraux) {
  auto s = pr::executer(sh("echo sortie; echo erreur >&2; exit 3"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->code, 3);
  EXPECT_EQ(s->sortie, "sortie\n");
  EXPECT_EQ(s->erreurs, "erreur\n");
  EXPECT_FALSE(s->expire);

  // No shell between us and the program: metacharacters arrive as they are.
  auto e = pr::executer({"printf", {"%s|", "$HOME; rm -rf /", "a b", "", "'\""}, 5s, std::nullopt});
  ASSERT_TRUE(e) << e.error();
  // printf repeats its format for each argument, so four arguments give four pieces ending in "|".
  // The empty one leaves two bars side by side, proof that it was passed on.
  EXPECT_EQ(e->sortie, "$HOME; rm -rf /|a b||'\"|");
  EXPECT_EQ(e->code, 0);

  // stdin is /dev/null: a program that reads it ends at once.
  auto c = pr::executer({"cat", {}, 5s, std::nullopt});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sortie, "");
  EXPECT_FALSE(c->expire);

  // Killed by a signal: 128 + its number.
  auto k = pr::executer(sh("kill -TERM $$"));
  ASSERT_TRUE(k);
  // $$ is the shell's own number, so the shell ends itself: SIGTERM is 15, hence 143.
  EXPECT_EQ(k->code, 128 + SIGTERM);
}

TEST(Executer, DossierDeTravail) {
  auto s = pr::executer({"pwd", {}, 5s, std::filesystem::path("/tmp")});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->sortie, "/tmp\n");

  auto absent = pr::executer({"pwd", {}, 5s, std::filesystem::path("/nulle/part")});
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("/nulle/part"), std::string::npos) << absent.error();
}

TEST(Executer, ProgrammeIntrouvable) {
  // A bare name is looked up in the search path, a name with a slash is taken as it is, and the
  // empty name can't be run. All three give the same kind of message.
  for (const char* nom : {"kivo-programme-qui-n-existe-pas", "/nulle/part/prog", ""}) {
    auto s = pr::executer({nom, {}, 5s, std::nullopt});
    ASSERT_FALSE(s) << nom;
    EXPECT_TRUE(s.error().starts_with("Impossible de lancer")) << s.error();
  }
  auto s = pr::executer({"kivo-programme-qui-n-existe-pas", {}, 5s, std::nullopt});
  EXPECT_EQ(s.error(), "Impossible de lancer « kivo-programme-qui-n-existe-pas » : programme introuvable");
}

TEST(Executer, DelaiDepasseTueToutLeGroupe) {
  const auto debut = std::chrono::steady_clock::now();
  // The child starts a grandchild and reports its pid before hanging.
  auto s = pr::executer(sh("sleep 30 & echo $!; sleep 30", 500ms));
  const auto duree = std::chrono::steady_clock::now() - debut;
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->expire);
  EXPECT_EQ(s->code, 128 + SIGKILL);
  EXPECT_LT(duree, 5s);
  // stoi stops at the line break. This also shows that output produced before the time-out is
  // kept.
  const pid_t petit_enfant = std::stoi(s->sortie);
  // The kill takes effect a little later, so the test looks for up to 50 x 20 ms, one second. A
  // zombie counts as dead here, since its new parent may be slow to reap it.
  for (int i = 0; i < 50 && processus_vivant(petit_enfant); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(processus_vivant(petit_enfant));
}

TEST(Executer, UnPetitEnfantQuiGardeLesTubesNeRetientPas) {
  const auto debut = std::chrono::steady_clock::now();
  auto s = pr::executer(sh("sleep 3 & echo fini", 10s));
  ASSERT_TRUE(s) << s.error();
  // The background sleep inherits both pipes and holds them open for 3 s. Waiting for the end of
  // the pipes would take that long; under 2 s means that the shell's exit decided.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 2s);
  EXPECT_FALSE(s->expire);
  EXPECT_EQ(s->code, 0);
  EXPECT_EQ(s->sortie, "fini\n");
}

TEST(Executer, FermerSesSortiesNeDispensePasDuDelai) {
  // The child closes both pipes and keeps running: the time-out still applies.
  const auto debut = std::chrono::steady_clock::now();
  auto s = pr::executer(sh("exec >&- 2>&-; sleep 30", 400ms));
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->expire);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
}

TEST(Executer, SortieBornee) {
  pr::Commande c = sh("head -c 5000000 /dev/zero; head -c 300 /dev/zero >&2; echo fin", 20s);
  c.max_sortie = 1000;
  auto s = pr::executer(c);
  ASSERT_TRUE(s) << s.error();
  // The child was never blocked on a full pipe: it ran to its end.
  EXPECT_EQ(s->code, 0);
  EXPECT_FALSE(s->expire);
  // The cap applies to each output alone: the first is cut from 5,000,004 bytes to 1000, while the
  // 300 bytes of errors come through whole.
  EXPECT_EQ(s->sortie.size(), 1000u);
  EXPECT_EQ(s->erreurs.size(), 300u);
  EXPECT_TRUE(s->tronquee);

  auto petit = pr::executer(sh("echo ok"));
  ASSERT_TRUE(petit);
  EXPECT_FALSE(petit->tronquee);
}

TEST(Executer, LesDescripteursDuParentNeFuientPas) {
  // An fd opened without O_CLOEXEC in this process must not reach the child.
  const int fd = ::dup(1);
  // dup() returns a descriptor without the close-on-exec flag, whatever the flag was on the first
  // one.
  ASSERT_GE(fd, 0);
  auto s = pr::executer(sh("ls /proc/self/fd | wc -l"));
  ::close(fd);
  ASSERT_TRUE(s) << s.error();
  // 0, 1, 2 and the directory ls reads.
  EXPECT_LE(std::stoi(s->sortie), 4);
}

TEST(LancerDetache, DemarreSansLaisserDeZombie) {
  const auto marque = std::filesystem::temp_directory_path() / ("kivo-detache-" + std::to_string(getpid()));
  std::filesystem::remove(marque);
  ASSERT_TRUE(pr::lancer_detache({"touch", {marque.string()}, 0ms, std::nullopt}));
  // The call may return before touch has done its work, so the test waits up to two seconds for
  // the file.
  for (int i = 0; i < 100 && !std::filesystem::exists(marque); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(std::filesystem::exists(marque));
  std::filesystem::remove(marque);
  for (int i = 0; i < 100 && zombies_enfants() > 0; ++i) std::this_thread::sleep_for(20ms);
  // A finished child stays a zombie until someone waits for it. None may be left under this
  // process, although the caller never waits for the program itself.
  EXPECT_EQ(zombies_enfants(), 0);

  auto absent = pr::lancer_detache({"kivo-programme-qui-n-existe-pas", {}, 0ms, std::nullopt});
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("introuvable"), std::string::npos);
}

TEST(TrouverProgramme, CheminDeRecherche) {
  auto s = pr::trouver_programme("sh");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->is_absolute());
  EXPECT_EQ(s->filename(), "sh");
  EXPECT_FALSE(pr::trouver_programme("kivo-programme-qui-n-existe-pas"));
  EXPECT_FALSE(pr::trouver_programme(""));
  // A name with a slash comes back unchanged, without resolving links: /bin/sh often points to
  // another shell.
  EXPECT_EQ(pr::trouver_programme("/bin/sh"), std::filesystem::path("/bin/sh"));
  EXPECT_FALSE(pr::trouver_programme("/etc/passwd"));  // not executable
  EXPECT_FALSE(pr::trouver_programme("/tmp"));         // a folder
}
