// Starting the broadcast server for real: the preferred port free, held by a
// stale copy of this very executable (stopped), held by another program
// (left alone, fallback port), the media folder, and the addresses in every
// state. The holders are real processes found through lsof and /proc.
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commun/processus.h"
#include "outils.h"
#include "serveur/port.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return, so the
// number is known to have been free a moment ago but is not reserved.
std::uint16_t port_libre() {
  net::io_context io;
  tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// A child process listening on 127.0.0.1:port. With `programme`, the child
// then becomes that program, keeping the listening socket.
class Detenteur {
 public:
  // The pipe is a handshake: the child writes one byte after listen has succeeded, so once the
  // constructor returns normally the port is really held. A child that fails first closes its end
  // by exiting, and the parent's read then returns 0 instead of blocking.
  Detenteur(std::uint16_t port, const char* programme = nullptr) {
    int tube[2];
    if (::pipe(tube) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(tube[0]);
      // Only async-signal-safe calls from here on.
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      const int un = 1;
      ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // _exit skips the exit handlers and destructors that the child inherited from the test
      // process by fork.
      if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) ::_exit(3);
      const char ok = 'o';
      (void)!::write(tube[1], &ok, 1);
      ::close(tube[1]);
      // Without a program the child stays a fork of this test binary, which is what makes it pass
      // for a copy of our executable. With one, execv replaces the image while the socket, not
      // marked close-on-exec, stays open and listening.
      if (programme != nullptr) {
        char* const argv[] = {const_cast<char*>(programme), const_cast<char*>("120"), nullptr};
        ::execv(programme, argv);
        ::_exit(4);
      }
      // pause returns after a handled signal, so the loop keeps the port held until the process is
      // killed.
      for (;;) ::pause();
    }
    ::close(tube[1]);
    char c = 0;
    const bool pret = ::read(tube[0], &c, 1) == 1;
    ::close(tube[0]);
    if (!pret) throw std::runtime_error("le processus détenteur n'a pas pu écouter");
    // The byte is sent before execv, so for a short while the child still runs the test binary and
    // would be taken for our own executable.
    if (programme != nullptr) std::this_thread::sleep_for(200ms);  // let exec happen
  }
  // Once tue has collected the child, its pid may belong to another process, so it must not be
  // signalled again.
  ~Detenteur() {
    if (pid_ > 0 && !termine_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // True when the child was killed by SIGKILL within `delai`.
  bool tue(std::chrono::milliseconds delai) {
    // Polls every 10 ms until the deadline. A child that ended in some other way is collected too,
    // but gives false.
    const auto fin = std::chrono::steady_clock::now() + delai;
    while (std::chrono::steady_clock::now() < fin) {
      int statut = 0;
      if (::waitpid(pid_, &statut, WNOHANG) == pid_) {
        termine_ = true;
        return WIFSIGNALED(statut) && WTERMSIG(statut) == SIGKILL;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // With WNOHANG, waitpid returns 0 while the child exists and has not ended.
  bool vivant() { return !termine_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  bool termine_ = false;
};

// Builds the server without starting it: there is no port until demarrer has succeeded.
std::shared_ptr<serveur::ServeurDiffusion> serveur_sur(std::uint16_t prefere, const std::filesystem::path& medias) {
  serveur::OptionsServeur o;
  o.port_prefere = prefere;
  return serveur::ServeurDiffusion::nouveau(std::nullopt, medias, o);
}

TEST(Demarrage, PortPrefereLibrePrisAussitot) {
  DossierTemporaire d;
  const auto p = port_libre();
  auto s = serveur_sur(p, d.chemin() / "medias");
  EXPECT_EQ(s->url_diffusion(), "/diffusion.html?role=diffusion&wsPort=0");
  EXPECT_FALSE(s->url_medias());
  auto r = execution::attendre(s->demarrer());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, p);
  EXPECT_EQ(s->port(), p);
  const auto ps = std::to_string(p);
  EXPECT_EQ(s->url_diffusion(), "http://127.0.0.1:" + ps + "/diffusion.html?role=diffusion&wsPort=" + ps);
  EXPECT_EQ(s->url_medias(), "http://127.0.0.1:" + ps + "/medias");
  // A second start changes nothing.
  EXPECT_EQ(execution::attendre(s->demarrer()), p);
  s->arreter();
  EXPECT_FALSE(s->port());
  EXPECT_FALSE(execution::attendre(s->demarrer()).has_value()) << "l'arrêt est définitif";
}

TEST(Demarrage, AncienneCopieDeNotreExecutableArretee) {
  if (!processus::trouver_programme("lsof")) GTEST_SKIP() << "lsof absent";
  DossierTemporaire d;
  const auto p = port_libre();
  Detenteur ancien(p);
  // Checked before the start, so that the kill below can be put down to this rule.
  ASSERT_TRUE(serveur::est_notre_executable(static_cast<std::uint32_t>(ancien.pid())));
  auto s = serveur_sur(p, d.chemin() / "medias");
  auto r = execution::attendre(s->demarrer());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(ancien.tue(2s)) << "l'ancienne copie a reçu SIGKILL";
  EXPECT_EQ(*r, p) << "le port préféré a été repris";
  s->arreter();
}

TEST(Demarrage, AutreProgrammeLaisseEnPaixPortDeRepli) {
  if (!processus::trouver_programme("lsof")) GTEST_SKIP() << "lsof absent";
  DossierTemporaire d;
  const auto p = port_libre();
  Detenteur autre(p, "/bin/sleep");
  // Shows that the lookup does find the holder, so it is spared for being a foreign program and
  // not for having gone unnoticed.
  ASSERT_EQ(serveur::trouver_pid_sur_port(p), static_cast<std::uint32_t>(autre.pid()));
  EXPECT_FALSE(serveur::est_notre_executable(static_cast<std::uint32_t>(autre.pid())));
  auto s = serveur_sur(p, d.chemin() / "medias");
  auto r = execution::attendre(s->demarrer());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NE(*r, p);
  EXPECT_TRUE(autre.vivant()) << "un programme étranger n'est jamais tué";
  // A 404 for a missing image is enough here: it proves that an HTTP server answers on the
  // fallback port.
  EXPECT_EQ(get(*r, "/medias/x.png").statut, 404u) << "le serveur de repli sert";
  s->arreter();
}

TEST(Demarrage, PortTenuParNousMemeRepli) {
  // Our own process holding the port is never a target either.
  DossierTemporaire d;
  net::io_context io;
  tcp::acceptor tenu(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const auto p = tenu.local_endpoint().port();
  // The forked child of the earlier test runs the same binary and gives true; the difference here
  // is that the pid is the caller's own.
  EXPECT_FALSE(serveur::est_notre_executable(static_cast<std::uint32_t>(::getpid())));
  auto s = serveur_sur(p, d.chemin() / "medias");
  auto r = execution::attendre(s->demarrer());
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(*r, p);
  s->arreter();
}

TEST(Demarrage, DossierMediasCree0755OuErreur) {
  DossierTemporaire d;
  // With a usual mask of 022, folders requested as 0777 would also come out as 0755 and the check
  // would prove nothing. The mask is process-wide, so it is put back before the first assertion
  // that can leave the test.
  const auto ancien_masque = ::umask(0);
  auto s = serveur_sur(0, d.chemin() / "a" / "b" / "medias");
  auto r = execution::attendre(s->demarrer());
  ::umask(ancien_masque);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Looks at the outermost and the innermost folder, since missing parents must get the same mode.
  for (auto p : {d.chemin() / "a", d.chemin() / "a" / "b" / "medias"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
  s->arreter();

  // A regular file where a parent folder is needed makes the creation fail with ENOTDIR, which is
  // error 20 on Linux.
  ecrire_fichier(d.chemin() / "fichier", "x");
  auto echec = serveur_sur(0, d.chemin() / "fichier" / "medias");
  auto e = execution::attendre(echec->demarrer());
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), "Impossible de créer le dossier médias : Not a directory (os error 20)");
  EXPECT_FALSE(echec->port());
  // The object stays usable: pushes store.
  echec->pousser_snapshot(json{{"version", 2}});
  EXPECT_EQ(echec->snapshot()["version"], 2);
}

}  // namespace
}  // namespace kivo::test
