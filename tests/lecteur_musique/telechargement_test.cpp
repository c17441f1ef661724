// The YouTube download: what yt-dlp is handed, where the tools are found,
// and what is left behind by fake yt-dlp scripts that behave well or badly.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commun/encodage.h"
#include "features/lecteur_musique/telechargement_youtube.h"

namespace fs = std::filesystem;
using namespace kivo;
using namespace kivo::features::lecteur_musique;

namespace {

struct Dossier {
  fs::path p = fs::temp_directory_path() / ("kivo-ytdlp-" + encodage::uuid_v4_hex());
  Dossier() { fs::create_directories(p); }
  ~Dossier() {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};

void ecrire(const fs::path& f, const std::string& contenu, bool executable = false) {
  std::ofstream(f, std::ios::binary) << contenu;
  if (executable) fs::permissions(f, fs::perms::owner_all);
}

std::string lire(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fake yt-dlp: records its arguments one per line, finds the -o path, then
// runs `corps` (a shell fragment that may use $SORTIE).
fs::path script(const fs::path& dossier, const std::string& corps) {
  const fs::path f = dossier / "yt-dlp";
  ecrire(f,
         "#!/bin/bash\n"
         "printf '%s\\n' \"$@\" > \"" + (dossier / "argv").string() + "\"\n"
         "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then SORTIE=\"$2\"; fi; shift; done\n" +
             corps + "\n",
         true);
  return f;
}

}  // namespace

TEST(TelechargementYoutube, CibleDonneeAYtDlp) {
  struct Cas {
    std::string requete;
    bool adresse;
  };
  const std::vector<Cas> cas{
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"https://youtube.com/watch?v=dQw4w9WgXcQ&t=10", true},
      {"https://m.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"https://youtu.be/dQw4w9WgXcQ", true},
      {"https://www.youtube.com/shorts/abc123", true},
      {"https://music.youtube.com/watch?v=abc", true},
      // Markers inside other words or look-alike hosts are words, not addresses.
      {"lofi youtube.com/watch beats", false},
      {"https://www.youtube.com/watch?v=x et plus", false},
      {"http://www.youtube.com/watch?v=abc", false},
      {"https://www.youtube.com:8443/watch?v=abc", false},
      {"https://user@www.youtube.com/watch?v=abc", false},
      {"https://user:mdp@youtu.be/abc", false},
      {"https://www.youtube.com.evil.example/watch?v=abc", false},
      {"https://evilyoutube.com/watch?v=abc", false},
      {"https://youtu.be/", false},
      {"https://www.youtube.com/feed/trending", false},
      {"--exec rm -rf ~", false},
      {"daft punk one more time", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.requete);
    EXPECT_EQ(cible_yt_dlp(c.requete), c.adresse ? c.requete : "ytsearch1:" + c.requete);
  }
  EXPECT_EQ(rogner_unicode("\u00A0 \t lofi\u3000\n"), "lofi");
  EXPECT_EQ(rogner_unicode(" \u2003 "), "");
}

TEST(TelechargementYoutube, LocalisationDesOutils) {
  Dossier d;
  fs::create_directories(d.p / "a");
  fs::create_directories(d.p / "b");
  fs::create_directories(d.p / "c/ffmpeg");  // a folder on PATH does not count
  ecrire(d.p / "a/ffmpeg", "non exécutable");
  ecrire(d.p / "b/ffmpeg", "#!/bin/sh\n", true);
  ecrire(d.p / "b/yt-dlp", "#!/bin/sh\n", true);
  const std::string path = "relatif:" + (d.p / "c").string() + "::" + (d.p / "a").string() + ":" + (d.p / "b").string();
  EXPECT_EQ(*localiser_outil("ffmpeg", std::nullopt, path), d.p / "b/ffmpeg");
  EXPECT_EQ(*localiser_outil("yt-dlp", std::nullopt, path), d.p / "b/yt-dlp");

  // In the resource folder anything of that name counts.
  fs::create_directories(d.p / "res/resources/yt-dlp");
  EXPECT_EQ(*localiser_outil("yt-dlp", d.p / "res", path), d.p / "res/resources/yt-dlp");

  EXPECT_EQ(localiser_outil("ffmpeg", std::nullopt, std::string("relatif")).error(),
            "ffmpeg introuvable (ni dans resources/ ni dans le PATH). Sur Linux : sudo apt install ffmpeg");
  EXPECT_EQ(localiser_outil("yt-dlp", std::nullopt, std::nullopt).error(),
            "yt-dlp introuvable (ni dans resources/ ni dans le PATH). Sur Linux : sudo apt install yt-dlp");
}

TEST(TelechargementYoutube, ArgumentsDansLOrdre) {
  const auto a = arguments_yt_dlp("/usr/bin", "/m/100%.mp3", "ytsearch1:-x");
  const std::vector<std::string> attendus{
      "--print", "title", "--no-simulate", "-f", "140/251/250/249/139/bestaudio/best", "-x", "--audio-format", "mp3",
      "--audio-quality", "0", "--no-playlist", "--no-progress", "--quiet", "--no-update", "--max-filesize",
      "209715200", "--ffmpeg-location", "/usr/bin", "-o", "/m/100%%.mp3", "--", "ytsearch1:-x"};
  EXPECT_EQ(a, attendus);
}

TEST(TelechargementYoutube, ScriptsQuiReussissentOuEchouent) {
  Dossier outils, medias;
  Telechargement t;
  t.dossier_ffmpeg = "/usr/bin";
  t.dossier_medias = medias.p;
  t.cible = "ytsearch1:lofi";
  t.requete = "lofi";
  t.delai = std::chrono::milliseconds(1500);
  auto lancer = [&](const std::string& corps) {
    t.yt_dlp = script(outils.p, corps);
    return executer_telechargement(t);
  };
  auto nombre = [&] {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(medias.p), fs::directory_iterator()));
  };

  // Success: the title printed, the MP3 where it was asked, logged in KiB.
  auto ok = lancer("echo '  Un titre  '; head -c 10240 /dev/zero > \"$SORTIE\"");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->nom_original, "Un titre");
  EXPECT_EQ(ok->nom_unique.size(), 36u);
  EXPECT_EQ(fs::file_size(medias.p / ok->nom_unique), 10240u);
  const std::string argv = lire(outils.p / "argv");
  EXPECT_TRUE(argv.ends_with("--\nytsearch1:lofi\n")) << argv;
  fs::remove(medias.p / ok->nom_unique);

  // No title: the user's own words; a longer name beginning with the digits is moved.
  auto sans_titre = lancer("head -c 20000 /dev/zero > \"${SORTIE%.mp3}.webm.mp3\"; touch \"${SORTIE%.mp3}.webm\"");
  ASSERT_TRUE(sans_titre) << sans_titre.error();
  EXPECT_EQ(sans_titre->nom_original, "lofi");
  EXPECT_TRUE(fs::exists(medias.p / sans_titre->nom_unique));
  EXPECT_EQ(nombre(), 1u);  // leftovers of the download went
  fs::remove(medias.p / sans_titre->nom_unique);

  struct Echec {
    std::string corps;
    std::string debut;
  };
  const std::vector<Echec> echecs{
      {"head -c 100 /dev/zero > \"$SORTIE\"; echo 'ERROR: pas de vidéo' >&2; exit 1",
       "yt-dlp : échec du téléchargement. ERROR: pas de vidéo"},
      {"head -c 10239 /dev/zero > \"$SORTIE\"", "Le fichier MP3 est trop petit (téléchargement échoué)"},
      {"echo titre", "Le fichier MP3 n'a pas été créé par yt-dlp"},
      // Hangs after leaving a part file: killed at the time-out.
      {"head -c 5000 /dev/zero > \"$SORTIE.part\"; sleep 30", "Erreur yt-dlp (téléchargement) : aucune fin après 1 s"},
      // Floods its output, then dies by a signal.
      {"head -c 3000000 /dev/zero > \"${SORTIE%.mp3}.m4a\"; yes | head -c 20000000; kill -9 $$",
       "yt-dlp : échec du téléchargement."},
  };
  for (const auto& e : echecs) {
    SCOPED_TRACE(e.corps);
    auto r = lancer(e.corps);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(e.debut)) << r.error();
    EXPECT_EQ(nombre(), 0u);
  }
}

TEST(TelechargementYoutube, UnSeulALaFois) {
  Dossier outils, medias;
  Telechargement t;
  t.dossier_medias = medias.p;
  t.cible = "ytsearch1:a";
  t.requete = "a";
  t.delai = std::chrono::milliseconds(3000);
  t.yt_dlp = script(outils.p, "touch \"" + (outils.p / "parti").string() + "\"; sleep 2; head -c 10240 /dev/zero > \"$SORTIE\"");
  auto premier = std::async(std::launch::async, [&] { return executer_telechargement(t); });
  for (int i = 0; i < 200 && !fs::exists(outils.p / "parti"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(outils.p / "parti"));
  auto second = executer_telechargement(t);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Un téléchargement est déjà en cours, réessaie quand il sera terminé");
  auto r = premier.get();
  EXPECT_TRUE(r) << r.error();
  // Free again afterwards.
  t.yt_dlp = script(outils.p, "head -c 10240 /dev/zero > \"$SORTIE\"");
  EXPECT_TRUE(executer_telechargement(t));
}
