// Debian's real yt-dlp and ffmpeg fetch a generated tone from a local HTTP
// server (yt-dlp's generic extractor) and leave a real MP3 in the media folder.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commun/encodage.h"
#include "commun/processus.h"
#include "faux/serveur_http.h"
#include "features/lecteur_musique/telechargement_youtube.h"

namespace fs = std::filesystem;
using namespace kivo;
using namespace kivo::features::lecteur_musique;

TEST(YtDlpReel, UnSonServiEnLocalDevientUnMp3) {
  const char* path = std::getenv("PATH");
  auto yt = localiser_outil("yt-dlp", std::nullopt, path != nullptr ? std::optional<std::string_view>(path) : std::nullopt);
  auto ff = localiser_outil("ffmpeg", std::nullopt, path != nullptr ? std::optional<std::string_view>(path) : std::nullopt);
  ASSERT_TRUE(yt) << yt.error() << " (scripts/installer-dependances.sh l'installe)";
  ASSERT_TRUE(ff) << ff.error();

  const fs::path dossier = fs::temp_directory_path() / ("kivo-ytdlp-reel-" + encodage::uuid_v4_hex());
  fs::create_directories(dossier / "medias");
  processus::Commande gen;
  gen.programme = ff->string();
  gen.arguments = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                   (dossier / "la.wav").string()};
  auto g = processus::executer(gen);
  ASSERT_TRUE(g && g->code == 0) << (g ? g->erreurs : g.error());
  std::ifstream in(dossier / "la.wav", std::ios::binary);
  const std::string son(std::istreambuf_iterator<char>(in), {});

  faux::ServeurHttpFaux serveur;
  serveur.route("*", "/la.wav", [&son](const faux::RequeteRecue&) {
    faux::ReponseFaux r;
    r.entetes.emplace_back("Content-Type", "audio/wav");
    r.corps = son;
    return r;
  });

  Telechargement t;
  t.yt_dlp = *yt;
  t.dossier_ffmpeg = ff->parent_path().string();
  t.dossier_medias = dossier / "medias";
  t.cible = serveur.url("/la.wav");
  t.requete = "la 440";
  auto r = executer_telechargement(t);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->nom_unique.ends_with(".mp3"));
  EXPECT_EQ(r->nom_original, "la");  // the generic extractor's title: the file's name

  processus::Commande sonde;
  sonde.programme = "ffprobe";
  sonde.arguments = {"-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1",
                     (t.dossier_medias / r->nom_unique).string()};
  auto p = processus::executer(sonde);
  ASSERT_TRUE(p && p->code == 0) << (p ? p->erreurs : p.error());
  EXPECT_EQ(p->sortie, "mp3\n");
  // Only the MP3 stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dossier_medias), fs::directory_iterator()), 1);
  std::error_code ec;
  fs::remove_all(dossier, ec);
}
