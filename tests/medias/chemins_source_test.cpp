// The checks a local file passes before it is copied into the media folder,
// and the copy: a table of paths, then what happens around the copy.
#include <array>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commun/encodage.h"
#include "commun/fichiers_embarques.h"
#include "features/lecteur_musique/import_audio.h"
#include "features/medias/chemins_source.h"
#include "features/medias/import_media.h"

namespace fs = std::filesystem;
using namespace kivo;
using namespace kivo::features;

namespace {

struct Dossier {
  fs::path p = fs::temp_directory_path() / ("kivo-medias-" + encodage::uuid_v4_hex());
  Dossier() { fs::create_directories(p); }
  ~Dossier() {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};

void ecrire(const fs::path& f, const std::string& contenu) { std::ofstream(f, std::ios::binary) << contenu; }

// A file of that size that takes no room on disk.
void creux(const fs::path& f, off_t taille) {
  const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, taille), 0);
  ::close(fd);
}

std::string lire(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> contenu(const fs::path& d) {
  std::vector<fs::path> r;
  for (const auto& e : fs::directory_iterator(d)) r.push_back(e.path());
  return r;
}

bool nom_de_copie(const std::string& nom, const std::string& extension) {
  if (nom.size() < 32) return false;
  for (std::size_t i = 0; i < 32; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(nom[i])) || std::isupper(static_cast<unsigned char>(nom[i])))
      return false;
  return extension.empty() ? nom.size() == 32 : nom.substr(32) == "." + extension;
}

}  // namespace

TEST(CheminsSource, TableDesChemins) {
  Dossier d;
  const fs::path& r = d.p;
  ecrire(r / "MOVIE.MP4", "film");
  ecrire(r / "sans_extension", "x");
  fs::create_symlink(r / "sans_extension", r / "clip.mp4");
  ecrire(r / "page.html", "<script>");
  fs::create_symlink(r / "page.html", r / "image.png");
  ecrire(r / "vrai.png", "png");
  fs::create_symlink(r / "vrai.png", r / "lien.jpg");
  creux(r / "pile.mp4", 524288000);
  creux(r / "trop.mp4", 524288001);
  creux(r / "pile.mp3", 209715200);
  creux(r / "trop.mp3", 209715201);
  fs::create_directory(r / "holiday.mp4");
  ASSERT_EQ(::mkfifo((r / "tube.mp4").c_str(), 0600), 0);
  ecrire(r / "dessin.svg", "<svg/>");
  ecrire(r / "dessin.bmp", "BM");
  ecrire(r / "Song.MP3", "son");

  struct Cas {
    std::string chemin;
    bool audio;
    std::string attendu;  // empty: accepted
  };
  const std::string R = r.string();
  const std::vector<Cas> cas{
      {R + "/MOVIE.MP4", false, ""},
      {R + "/pile.mp4", false, ""},
      {R + "/trop.mp4", false, "Fichier trop volumineux (500 Mio, max 500 Mio)"},
      {R + "/pile.mp3", true, ""},
      {R + "/trop.mp3", true, "Fichier audio trop volumineux (200 Mio, max 200 Mio)"},
      {R + "/Song.MP3", true, ""},
      // The rules hold for the file reached, not only for the name given.
      {R + "/clip.mp4", false, "Le fichier n'a pas d'extension"},
      {R + "/image.png", false,
       "Extension '.html' non autorisée. Extensions acceptées : mp4, webm, m4v, mov, ogv, png, jpg, jpeg, webp, gif"},
      {R + "/lien.jpg", false, ""},
      {".mp4", false, "Chemin relatif refusé : .mp4"},
      {"./a.mp4", false, "Chemin relatif refusé : ./a.mp4"},
      {"videos/a.mp4", false, "Chemin relatif refusé : videos/a.mp4"},
      {"/home/user/.mp4", false, "Le fichier n'a pas d'extension"},
      {"", false, "Le fichier n'a pas d'extension"},
      {"\\\\serveur\\partage\\a.mp4", false, "Chemin non local refusé (UNC/device) : \\\\serveur\\partage\\a.mp4"},
      {R + "/holiday.mp4", false, "Le chemin source n'est pas un fichier régulier"},
      // Opened without blocking: a pipe nobody writes to is refused at once.
      {R + "/tube.mp4", false, "Le chemin source n'est pas un fichier régulier"},
      {R + "/dessin.svg", false,
       "Extension '.svg' non autorisée. Extensions acceptées : mp4, webm, m4v, mov, ogv, png, jpg, jpeg, webp, gif"},
      {R + "/dessin.bmp", false,
       "Extension '.bmp' non autorisée. Extensions acceptées : mp4, webm, m4v, mov, ogv, png, jpg, jpeg, webp, gif"},
      {R + "/MOVIE.MP4", true,
       "Extension '.mp4' non autorisée pour l'audio. Formats acceptés : mp3, wav, ogg, flac, m4a, aac, opus, weba"},
      {R + "/absent.mp4", false, "Chemin source introuvable : No such file or directory"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.chemin);
    auto v = c.audio ? medias::valider_chemin_audio_source(c.chemin) : medias::valider_chemin_media_source(c.chemin);
    if (c.attendu.empty()) {
      ASSERT_TRUE(v) << v.error();
      EXPECT_TRUE(v->is_absolute());
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), c.attendu);
    }
  }
  // Resolved: the canonical path names the target of a link.
  EXPECT_EQ(*medias::valider_chemin_media_source(R + "/lien.jpg"), fs::canonical(r / "vrai.png"));
}

TEST(ImportMedia, CopiesSousDesNomsNeufsCasseDeLExtensionGardee) {
  Dossier source, medias_;
  ecrire(source.p / "MOVIE.MP4", "contenu du film");
  auto a = medias::importer_media_dans(medias_.p, (source.p / "MOVIE.MP4").string());
  auto b = medias::importer_media_dans(medias_.p, (source.p / "MOVIE.MP4").string());
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(nom_de_copie(*a, "MP4")) << *a;
  EXPECT_EQ(lire(medias_.p / *a), "contenu du film");
  EXPECT_EQ(lire(source.p / "MOVIE.MP4"), "contenu du film");

  ecrire(source.p / "Song.MP3", "musique");
  auto s = lecteur_musique::importer_audio_dans(medias_.p, (source.p / "Song.MP3").string());
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(nom_de_copie(s->nom_unique, "MP3")) << s->nom_unique;
  EXPECT_EQ(s->nom_original, "Song.MP3");
  EXPECT_EQ(lire(medias_.p / s->nom_unique), "musique");
}

TEST(ImportMedia, LeFichierVerifieEstCeluiQuiEstCopie) {
  Dossier source, medias_;
  const fs::path f = source.p / "a.png";
  ecrire(f, "celui qui a été vérifié");
  auto ouvert = medias::ouvrir_source(f.string(), medias::REGLES_MEDIA);
  ASSERT_TRUE(ouvert) << ouvert.error();
  // Swapped behind our back after the check: a link to another file.
  ecrire(source.p / "secret.txt", "autre chose");
  fs::remove(f);
  fs::create_symlink(source.p / "secret.txt", f);
  auto c = medias::copier_vers(*ouvert, medias_.p, "copie.png");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(lire(medias_.p / "copie.png"), "celui qui a été vérifié");
}

TEST(ImportMedia, UneCopieRateeNeLaisseRien) {
  Dossier source, medias_;
  ecrire(source.p / "a.png", "12345");

  // No media folder: the copy error of the command.
  auto sans_dossier = medias::importer_media_dans(medias_.p / "absent", (source.p / "a.png").string());
  ASSERT_FALSE(sans_dossier);
  EXPECT_EQ(sans_dossier.error(), "Impossible de copier le média : No such file or directory");

  // An existing name is never overwritten, nor written through a link.
  ecrire(source.p / "cible", "intact");
  fs::create_symlink(source.p / "cible", medias_.p / "pris.png");
  auto ouvert = medias::ouvrir_source((source.p / "a.png").string(), medias::REGLES_MEDIA);
  ASSERT_TRUE(ouvert);
  EXPECT_FALSE(medias::copier_vers(*ouvert, medias_.p, "pris.png"));
  EXPECT_EQ(lire(source.p / "cible"), "intact");

  // A file that grows past the cap between the check and the copy.
  static constexpr std::array<std::string_view, 1> PNG{"png"};
  const medias::ReglesSource petites{PNG, "{} {}", 8, "{} {}"};
  auto petit = medias::ouvrir_source((source.p / "a.png").string(), petites);
  ASSERT_TRUE(petit) << petit.error();
  ecrire(source.p / "a.png", "1234567890");
  EXPECT_FALSE(medias::copier_vers(*petit, medias_.p, "grandi.png"));
  EXPECT_FALSE(fs::exists(medias_.p / "grandi.png"));
  EXPECT_EQ(contenu(medias_.p).size(), 1u);  // only the planted link
}

TEST(ImportMedia, VingtImportsSimultanesDonnentVingtCopiesEntieres) {
  Dossier source, medias_;
  std::string gros(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < gros.size(); ++i) gros[i] = static_cast<char>(i * 131 % 251);
  ecrire(source.p / "video.webm", gros);
  std::vector<std::thread> fils;
  std::atomic<int> reussis{0};
  for (int i = 0; i < 20; ++i)
    fils.emplace_back([&] {
      if (medias::importer_media_dans(medias_.p, (source.p / "video.webm").string())) ++reussis;
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(reussis.load(), 20);
  const auto copies = contenu(medias_.p);
  ASSERT_EQ(copies.size(), 20u);
  for (const auto& c : copies) EXPECT_TRUE(lire(c) == gros) << c;
}

// Every extension an import accepts is served by /medias with a media type.
TEST(CheminsSource, ChaqueExtensionAccepteeAUnTypeMedia) {
  for (const auto* regles : {&medias::REGLES_MEDIA, &medias::REGLES_AUDIO})
    for (const auto ext : regles->extensions) {
      const std::string type = embarque::type_mime("a." + std::string(ext));
      EXPECT_TRUE(type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/"))
          << ext << " → " << type;
    }
}
