// The gamepad reader's CPU with a pad plugged and at rest, against a thread
// that only sleeps 16 ms per cycle (what a polling reader costs at least),
// over the same time in the same run. The pad is a fake one on a local
// socket, read through the same path as the kernel's. Target: at most the
// floor. KIVO_BENCH_REPOS_S sets the duration (default 60 s).
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "features/input_viewer/capture_input.h"
#include "features/input_viewer/source_factice.h"

namespace iv = kivo::features::input_viewer;

namespace {

// CPU time of the whole process, in seconds.
double cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double mesurer(int secondes, auto&& pendant) {
  const double avant = cpu();
  pendant(std::chrono::seconds(secondes));
  return cpu() - avant;
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  const char* env = std::getenv("KIVO_BENCH_REPOS_S");
  const int secondes = env ? std::max(1, std::atoi(env)) : 60;
  const auto chemin = (std::filesystem::temp_directory_path() / ("kivo-bench-manette-" + std::to_string(::getpid()))).string();
  auto moyeu = iv::ouvrir_moyeu_factice(chemin);
  if (!moyeu) {
    std::fprintf(stderr, "socket factice : %s\n", moyeu.error().c_str());
    return 1;
  }
  iv::CaptureInput capture([m = *moyeu]() -> kivo::Ou<std::unique_ptr<iv::SourceManettes>> { return iv::creer_source_factice(m); });
  std::atomic<int> emis{0};
  capture.demarrer([&](std::string_view, const kivo::json&) { ++emis; });

  // Plug a pad and wait for its first state.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, chemin.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    return 1;
  }
  const std::string ligne = R"({"brancher":{"nom":"Xbox Wireless Controller","vendor":1118,"pilote":"xpad"}})" "\n";
  [[maybe_unused]] auto n = ::write(fd, ligne.data(), ligne.size());
  for (int i = 0; i < 200 && emis.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int avant_repos = emis.load();

  const double lecteur = mesurer(secondes, [](auto d) { std::this_thread::sleep_for(d); });
  const int pendant_repos = emis.load() - avant_repos;
  capture.arreter_et_attendre();
  ::close(fd);
  ::unlink(chemin.c_str());

  const double plancher = mesurer(secondes, [](auto d) {
    std::atomic<bool> fin{false};
    std::thread t([&] {
      while (!fin.load()) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    });
    std::this_thread::sleep_for(d);
    fin = true;
    t.join();
  });

  std::printf("Lecteur de manettes au repos, une manette branchée, %d s\n", secondes);
  std::printf("  lecteur (attente sur ses descripteurs)   %.3f ms de CPU, %d état(s) émis au repos\n", lecteur * 1000, pendant_repos);
  std::printf("  fil qui dort 16 ms par cycle (plancher)  %.3f ms de CPU\n", plancher * 1000);
  const bool ok = lecteur <= plancher && pendant_repos == 0;
  std::printf("%s\n", ok ? "Dans la cible." : "HORS CIBLE : le lecteur coûte plus que le plancher ou émet au repos");
  return 0;
}
