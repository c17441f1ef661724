// A 200 MB video imported into the media folder against cp of the same file,
// in the same run, alternating, best of five each. Target: at least 0.8 of
// cp's throughput.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "commun/encodage.h"
#include "commun/processus.h"
#include "features/medias/import_media.h"

namespace {

namespace fs = std::filesystem;
constexpr double CIBLE = 0.8;
constexpr std::size_t TAILLE = 200ull * 1024 * 1024;

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  // The random name keeps two runs at the same time out of each other's folders.
  const fs::path dossier = fs::temp_directory_path() / ("kivo-bench-import-" + kivo::encodage::uuid_v4_hex());
  // Both folders must exist before the loop: cp writes into one, and directory_iterator throws on
  // a folder that is missing.
  fs::create_directories(dossier / "medias");
  fs::create_directories(dossier / "cp");
  const fs::path source = dossier / "video.mp4";
  {
    // The fixed seed gives the same bytes on every run, and random data leaves a compressing file
    // system nothing to gain.
    std::mt19937_64 rng(7);
    // 131,072 values of 8 bytes make one block of 1 MiB, so 200 rounds write exactly TAILLE bytes.
    std::vector<std::uint64_t> bloc(1024 * 1024 / 8);
    std::ofstream out(source, std::ios::binary);
    for (std::size_t ecrit = 0; ecrit < TAILLE; ecrit += bloc.size() * 8) {
      for (auto& v : bloc) v = rng();
      out.write(reinterpret_cast<const char*>(bloc.data()), static_cast<std::streamsize>(bloc.size() * 8));
    }
  }
  auto chrono = [](auto&& f) {
    const auto debut = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  };

  std::vector<double> nous, cp;
  // cp and the import take turns, so a slow spell of the disk weighs on both series rather than on
  // one.
  for (int i = 0; i < 5; ++i) {
    // The time covers the whole command, including the start of the cp process.
    cp.push_back(chrono([&] {
      kivo::processus::Commande c;
      c.programme = "cp";
      c.arguments = {source.string(), (dossier / "cp" / (std::to_string(i) + ".mp4")).string()};
      auto r = kivo::processus::executer(c);
      if (!r || r->code != 0) std::fprintf(stderr, "cp a échoué\n");
    }));
    nous.push_back(chrono([&] {
      auto r = kivo::features::medias::importer_media_dans(dossier / "medias", source.string());
      if (!r) std::fprintf(stderr, "import : %s\n", r.error().c_str());
    }));
    // Room for the next round: the page cache keeps the source, the copies go.
    for (const auto& d : {dossier / "cp", dossier / "medias"})
      for (const auto& e : fs::directory_iterator(d)) fs::remove(e.path());
  }
  // The minimum drops rounds slowed by other activity.
  const double meilleur_nous = *std::min_element(nous.begin(), nous.end());
  const double meilleur_cp = *std::min_element(cp.begin(), cp.end());
  const double mo = static_cast<double>(TAILLE) / (1024 * 1024);
  // For equal sizes the ratio of throughputs is the inverse ratio of times: cp in 0.18 s and the
  // import in 0.20 s give 0.90, above the target.
  const double ratio = meilleur_cp / meilleur_nous;  // our throughput over cp's
  std::printf("import_media 200 Mo : %.0f Mo/s ; cp : %.0f Mo/s ; ratio %.2f (cible >= %.1f) %s\n", mo / meilleur_nous,
              mo / meilleur_cp, ratio, CIBLE, ratio >= CIBLE ? "OK" : "SOUS LA CIBLE");
  fs::remove_all(dossier);
  return ratio >= CIBLE ? 0 : 1;
}
