#include "commun/processus.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivo::processus {

namespace {

using Horloge = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& autre) noexcept : fd(std::exchange(autre.fd, -1)) {}
  ~Fd() { fermer(); }
  void fermer() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Tube {
  Fd lecture, ecriture;
};

Ou<Tube> ouvrir_tube() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return erreur(std::string("création d'un tube : ") + std::strerror(errno));
  Tube t;
  t.lecture.fd = fds[0];
  t.ecriture.fd = fds[1];
  return t;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct Lancement {
  posix_spawnattr_t attributs;
  posix_spawn_file_actions_t actions;
  Lancement() {
    posix_spawnattr_init(&attributs);
    posix_spawn_file_actions_init(&actions);
  }
  ~Lancement() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributs);
  }
  Lancement(const Lancement&) = delete;
  Lancement& operator=(const Lancement&) = delete;
};

// The child starts in a clean signal state (the runtime's threads may block
// or ignore signals, e.g. SIGPIPE, and ignored signals survive exec) and,
// when `groupe_propre`, in a process group of its own that a time-out kills
// as a whole.
void preparer_attributs(Lancement& l, bool nouvelle_session) {
  sigset_t vide, tous;
  sigemptyset(&vide);
  sigfillset(&tous);
  posix_spawnattr_setsigmask(&l.attributs, &vide);
  posix_spawnattr_setsigdefault(&l.attributs, &tous);
  short drapeaux = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (nouvelle_session) {
    drapeaux |= POSIX_SPAWN_SETSID;
  } else {
    drapeaux |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&l.attributs, 0);
  }
  posix_spawnattr_setflags(&l.attributs, drapeaux);
}

std::string texte_lancement(const Commande& c, int code) {
  if (code == ENOENT) return "Impossible de lancer « " + c.programme + " » : programme introuvable";
  if (code == EACCES) return "Impossible de lancer « " + c.programme + " » : permission refusée";
  return "Impossible de lancer « " + c.programme + " » : " + std::strerror(code);
}

Ou<pid_t> demarrer(const Commande& c, Lancement& l) {
  if (c.programme.empty()) return erreur("Impossible de lancer un programme sans nom");
  if (c.dossier) posix_spawn_file_actions_addchdir_np(&l.actions, c.dossier->c_str());
  // Descriptors the process opened without O_CLOEXEC must not leak into children.
  posix_spawn_file_actions_addclosefrom_np(&l.actions, 3);

  std::vector<char*> argv;
  argv.reserve(c.arguments.size() + 2);
  argv.push_back(const_cast<char*>(c.programme.c_str()));
  for (const auto& a : c.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc reports a failed exec (missing program, bad chdir) through the return value.
  const int r = ::posix_spawnp(&pid, c.programme.c_str(), &l.actions, &l.attributs, argv.data(), environ);
  if (r != 0) {
    if (c.dossier && r == ENOENT && !std::filesystem::is_directory(*c.dossier))
      return erreur("Impossible de lancer « " + c.programme + " » : dossier « " + c.dossier->string() + " » introuvable");
    return erreur(texte_lancement(c, r));
  }
  return pid;
}

int attendre_fin(pid_t pid) {
  int statut = 0;
  while (::waitpid(pid, &statut, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(statut)) return WEXITSTATUS(statut);
  if (WIFSIGNALED(statut)) return 128 + WTERMSIG(statut);
  return -1;
}

int ouvrir_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Appends what can be read from `fd` to `tampon` (up to `max`, the rest is
// read and dropped). False once the stream has ended.
bool lire_disponible(int fd, std::string& tampon, std::size_t max, bool& tronque) {
  char bloc[65536];
  for (;;) {
    const ssize_t n = ::read(fd, bloc, sizeof bloc);
    if (n > 0) {
      const std::size_t place = tampon.size() < max ? max - tampon.size() : 0;
      const std::size_t pris = std::min(place, static_cast<std::size_t>(n));
      tampon.append(bloc, pris);
      if (pris < static_cast<std::size_t>(n)) tronque = true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

}  // namespace

Ou<Sortie> executer(const Commande& c) {
  auto tube_sortie = ouvrir_tube();
  if (!tube_sortie) return erreur("Impossible de lancer « " + c.programme + " » : " + tube_sortie.error());
  auto tube_erreurs = ouvrir_tube();
  if (!tube_erreurs) return erreur("Impossible de lancer « " + c.programme + " » : " + tube_erreurs.error());

  Lancement l;
  preparer_attributs(l, false);
  posix_spawn_file_actions_addopen(&l.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&l.actions, tube_sortie->ecriture.fd, 1);
  posix_spawn_file_actions_adddup2(&l.actions, tube_erreurs->ecriture.fd, 2);

  const auto debut = Horloge::now();
  auto pid = demarrer(c, l);
  if (!pid) return erreur(pid.error());
  tube_sortie->ecriture.fermer();
  tube_erreurs->ecriture.fermer();
  for (int fd : {tube_sortie->lecture.fd, tube_erreurs->lecture.fd})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  // The pidfd tells us when the child itself has ended, even if a grandchild
  // it left behind still holds the pipes open.
  Fd pidfd(ouvrir_pidfd(*pid));

  Sortie s;
  bool tronque = false;
  bool ouverte_sortie = true, ouverte_erreurs = true;
  std::string panne;
  const auto limite = debut + c.delai;
  // Until the child itself has ended: its closing both pipes early does not
  // end the wait, and the time-out holds either way.
  for (;;) {
    const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Horloge::now()).count();
    if (reste <= 0) {
      s.expire = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    int i_sortie = -1, i_erreurs = -1, i_pid = -1;
    if (ouverte_sortie) fds[i_sortie = static_cast<int>(n++)] = {tube_sortie->lecture.fd, POLLIN, 0};
    if (ouverte_erreurs) fds[i_erreurs = static_cast<int>(n++)] = {tube_erreurs->lecture.fd, POLLIN, 0};
    if (pidfd.fd >= 0) fds[i_pid = static_cast<int>(n++)] = {pidfd.fd, POLLIN, 0};
    // Without a pidfd the child's end is checked every 50 ms.
    const int attente = static_cast<int>(std::min<long long>(reste, pidfd.fd >= 0 ? 1 << 30 : 50));
    const int r = ::poll(fds, n, attente);
    if (r < 0) {
      if (errno == EINTR) continue;
      panne = std::string("poll : ") + std::strerror(errno);
      break;
    }
    if (i_sortie >= 0 && fds[i_sortie].revents != 0)
      ouverte_sortie = lire_disponible(tube_sortie->lecture.fd, s.sortie, c.max_sortie, tronque);
    if (i_erreurs >= 0 && fds[i_erreurs].revents != 0)
      ouverte_erreurs = lire_disponible(tube_erreurs->lecture.fd, s.erreurs, c.max_sortie, tronque);
    bool fini = false;
    if (i_pid >= 0) {
      fini = fds[i_pid].revents != 0;
    } else {
      // WNOWAIT leaves the child to be reaped below.
      siginfo_t info{};
      fini = ::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == *pid;
    }
    if (fini) {
      // Whatever the child wrote before it ended is already in the pipes;
      // output from processes it left running is not ours to wait for.
      if (ouverte_sortie) lire_disponible(tube_sortie->lecture.fd, s.sortie, c.max_sortie, tronque);
      if (ouverte_erreurs) lire_disponible(tube_erreurs->lecture.fd, s.erreurs, c.max_sortie, tronque);
      break;
    }
  }
  if (s.expire || !panne.empty()) {
    // The whole group, and the child itself in case it left the group.
    ::kill(-*pid, SIGKILL);
    ::kill(*pid, SIGKILL);
  }
  tube_sortie->lecture.fermer();
  tube_erreurs->lecture.fermer();
  s.code = attendre_fin(*pid);
  if (!panne.empty()) return erreur("Exécution de « " + c.programme + " » interrompue : " + panne);
  s.tronquee = tronque;
  return s;
}

Ou<void> lancer_detache(const Commande& c) {
  Lancement l;
  // A session of its own: the program outlives us and never gets our
  // terminal's signals.
  preparer_attributs(l, true);
  posix_spawn_file_actions_addopen(&l.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&l.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&l.actions, 2, "/dev/null", O_WRONLY, 0);
  auto pid = demarrer(c, l);
  if (!pid) return erreur(pid.error());
  // Reaped in the background so that no zombie remains.
  try {
    std::thread([p = *pid] { attendre_fin(p); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the program runs all the same; it stays a zombie
    // until this process ends.
  }
  return {};
}

std::optional<std::filesystem::path> trouver_programme(std::string_view nom) {
  auto executable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (nom.empty()) return std::nullopt;
  if (nom.find('/') != std::string_view::npos) {
    std::filesystem::path p(nom);
    if (executable(p)) return p;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view chemins = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto fin = chemins.find(':');
    std::string_view dossier = chemins.substr(0, fin);
    std::filesystem::path p = std::filesystem::path(dossier.empty() ? "." : std::string(dossier)) / std::string(nom);
    if (executable(p)) return p;
    if (fin == std::string_view::npos) break;
    chemins.remove_prefix(fin + 1);
  }
  return std::nullopt;
}

}  // namespace kivo::processus
