// The vault format: round trip, wrong password, damaged files, the salt
// rules, and saves interrupted by a kill.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "coquille/facilites/coffre_format.h"

namespace kivo::coquille::coffre {
namespace {

namespace fs = std::filesystem;

// Views the caller's bytes without copying them. A temporary string, as in some calls below, is
// valid just until the end of the full call expression.
std::span<const unsigned char> octets(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
// Copies the record out with its explicit size, so zero bytes inside it are kept.
std::string texte(const OctetsProteges& o) { return {reinterpret_cast<const char*>(o.data()), o.size()}; }

// A file that cannot be opened reads as an empty string, so tests check existence separately where
// it matters.
std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// Overwrites the file in place and does not create its folder, which therefore has to exist from
// an earlier save.
void ecrire(const fs::path& p, std::string_view contenu) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << contenu;
}

bool commence_par(const std::string& s, std::string_view prefixe) { return s.rfind(prefixe, 0) == 0; }

// Gives each test its own temporary folder. The "donnees" and "locales" subfolders are left
// uncreated on purpose of the paths: a save has to make them, and a failed read must not.
class Coffre_ : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters inside the buffer, so the string must be writable and
    // dossier is set from it only after the call.
    std::string modele = (fs::temp_directory_path() / "kivo-coffre-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modele.data()), nullptr);
    dossier = modele;
    fichier = dossier / "donnees" / "twitch.hold";
    sel = dossier / "locales" / "salt.txt";
  }
  void TearDown() override { fs::remove_all(dossier); }

  // A saved vault with client "twitch_client" and two records.
  void preparer() {
    // Neither file exists yet, so this opens an empty vault; the client is created and filled in
    // memory before sauvegarder writes it out.
    auto c = Coffre::ouvrir(fichier, sel, "mot-de-passe");
    ASSERT_TRUE(c) << c.error();
    c->creer_client("twitch_client");
    ASSERT_TRUE(c->inserer("twitch_client", "tokens", octets(R"({"access_token":"SECRET-ACCES"})")));
    // The explicit length 3 keeps the zero byte, which a plain C string would have cut after "a".
    ASSERT_TRUE(c->inserer("twitch_client", "obs_password", octets(std::string("a\0b", 3))));
    ASSERT_TRUE(c->sauvegarder());
  }

  fs::path dossier, fichier, sel;
};

TEST_F(Coffre_, AllerRetourChiffreSansTexteEnClair) {
  preparer();
  ASSERT_TRUE(fs::exists(sel));
  EXPECT_EQ(fs::file_size(sel), TAILLE_SEL);
  // The raw bytes are searched for a record value and for the client name: names must be as
  // unreadable on disk as contents.
  EXPECT_EQ(lire(fichier).find("SECRET-ACCES"), std::string::npos);
  EXPECT_EQ(lire(fichier).find("twitch_client"), std::string::npos);

  auto c = Coffre::ouvrir(fichier, sel, "mot-de-passe");
  ASSERT_TRUE(c) << c.error();
  // Records are reached only through a loaded client.
  EXPECT_FALSE(c->lire("twitch_client", "tokens"));
  ASSERT_TRUE(c->charger_client("twitch_client"));
  auto tokens = c->lire("twitch_client", "tokens");
  // The answer has two levels: the outer one fails on an error such as a client not loaded, the
  // inner one is empty when the record does not exist.
  ASSERT_TRUE(tokens && *tokens);
  EXPECT_EQ(texte(**tokens), R"({"access_token":"SECRET-ACCES"})");
  auto binaire = c->lire("twitch_client", "obs_password");
  ASSERT_TRUE(binaire && *binaire);
  EXPECT_EQ(texte(**binaire), std::string("a\0b", 3));
  EXPECT_FALSE(c->lire("twitch_client", "absent").value().has_value());

  // Remove, create again (keeps the records), save, reopen.
  EXPECT_TRUE(c->supprimer("twitch_client", "obs_password").value());
  // Removing a record that is already gone is a success that answers false, not an error.
  EXPECT_FALSE(c->supprimer("twitch_client", "obs_password").value());
  c->creer_client("twitch_client");
  // An empty record must come back as present with size 0 after reopening, distinct from an absent
  // one.
  ASSERT_TRUE(c->inserer("twitch_client", "vide", {}));
  ASSERT_TRUE(c->sauvegarder());
  auto d = Coffre::ouvrir(fichier, sel, "mot-de-passe");
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->charger_client("twitch_client"));
  EXPECT_TRUE(d->lire("twitch_client", "tokens").value().has_value());
  EXPECT_FALSE(d->lire("twitch_client", "obs_password").value().has_value());
  ASSERT_TRUE(d->lire("twitch_client", "vide").value().has_value());
  EXPECT_EQ(d->lire("twitch_client", "vide").value()->size(), 0u);
  EXPECT_FALSE(d->charger_client("autre"));
  // The password of an open vault can be checked directly, without opening the file again.
  EXPECT_TRUE(d->meme_mot_de_passe("mot-de-passe"));
  EXPECT_FALSE(d->meme_mot_de_passe("autre"));
}

TEST_F(Coffre_, MauvaisMotDePasseOuFichierAltereIndechiffrablesSansRienPerdre) {
  preparer();
  // Both files are kept aside: the snapshot to restore it after the damaged versions, the salt to
  // prove that it did not change.
  const std::string original = lire(fichier);
  const std::string sel_original = lire(sel);

  auto mauvais = Coffre::ouvrir(fichier, sel, "autre-mot-de-passe");
  ASSERT_FALSE(mauvais);
  EXPECT_TRUE(commence_par(mauvais.error(), PREFIXE_INDECHIFFRABLE)) << mauvais.error();

  struct Alteration {
    const char* nom;
    std::string contenu;
  };
  std::string octet_change = original;
  // Flipping one bit guarantees a byte different from the original, which writing a fixed value
  // would not.
  octet_change[original.size() / 2] ^= 0x01;
  std::string version = original;
  version[8] = 2;
  std::string entete = original;
  entete[0] = 'X';
  // The last three rows change the length by one byte either way or to zero. An existing empty
  // file is refused, whereas a missing file opens as a new vault.
  const Alteration cas[] = {
      {"un octet chiffré", octet_change},
      {"la version", version},
      {"la signature", entete},
      {"tronqué", original.substr(0, original.size() - 1)},
      {"allongé", original + "x"},
      {"vide", ""},
  };
  for (const auto& a : cas) {
    ecrire(fichier, a.contenu);
    auto c = Coffre::ouvrir(fichier, sel, "mot-de-passe");
    ASSERT_FALSE(c) << a.nom;
    EXPECT_TRUE(commence_par(c.error(), PREFIXE_INDECHIFFRABLE)) << a.nom << " : " << c.error();
    // The damaged bytes are read back because a failed open must leave them on disk, neither
    // repaired nor replaced.
    EXPECT_EQ(lire(fichier), a.contenu) << a.nom;
  }

  // The failed opens wrote nothing: the original still opens as it was.
  ecrire(fichier, original);
  EXPECT_EQ(lire(sel), sel_original);
  auto c = Coffre::ouvrir(fichier, sel, "mot-de-passe");
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->charger_client("twitch_client"));
  EXPECT_TRUE(c->lire("twitch_client", "tokens").value().has_value());
}

TEST_F(Coffre_, LeSelNestCreeQueParUneSauvegarde) {
  // Open without files: nothing on disk until the save.
  {
    auto c = Coffre::ouvrir(fichier, sel, "m");
    ASSERT_TRUE(c) << c.error();
    EXPECT_FALSE(fs::exists(sel));
    EXPECT_FALSE(fs::exists(fichier));
  }
  preparer();
  const std::string sel_original = lire(sel);

  // A snapshot whose salt is gone (or damaged) cannot be opened, and no new salt appears.
  fs::remove(sel);
  // The snapshot was written with the lost salt, and a freshly drawn one could not open it, so the
  // open must fail instead of creating one.
  auto sans_sel = Coffre::ouvrir(fichier, sel, "mot-de-passe");
  ASSERT_FALSE(sans_sel);
  EXPECT_TRUE(commence_par(sans_sel.error(), PREFIXE_INDECHIFFRABLE)) << sans_sel.error();
  EXPECT_FALSE(fs::exists(sel));
  ecrire(sel, "court");
  // A salt of the wrong length is refused too, and the file is left as found for as long as a
  // snapshot depends on it.
  EXPECT_FALSE(Coffre::ouvrir(fichier, sel, "mot-de-passe"));
  EXPECT_EQ(lire(sel), "court");

  // Once the snapshot is removed, a damaged salt is replaced at the next save.
  fs::remove(fichier);
  // With no snapshot there is nothing left to decrypt, so the damaged salt no longer blocks the
  // open; it stays in place until sauvegarder.
  auto neuf = Coffre::ouvrir(fichier, sel, "mot-de-passe");
  ASSERT_TRUE(neuf) << neuf.error();
  neuf->creer_client("c");
  ASSERT_TRUE(neuf->sauvegarder());
  EXPECT_EQ(fs::file_size(sel), TAILLE_SEL);
  EXPECT_NE(lire(sel), sel_original);
  // Reopening proves that the new snapshot and the new salt belong together.
  EXPECT_TRUE(Coffre::ouvrir(fichier, sel, "mot-de-passe"));
}

TEST_F(Coffre_, LecteurDuChatNEcritJamaisRien) {
  // No snapshot: an error, and no salt drawn.
  auto absent = lire_enregistrement_coffre(fichier, sel, "mot-de-passe", "twitch_client", "tokens");
  ASSERT_FALSE(absent);
  EXPECT_FALSE(fs::exists(sel));
  EXPECT_FALSE(fs::exists(fichier.parent_path()));

  preparer();
  auto tokens = lire_enregistrement_coffre(fichier, sel, "mot-de-passe", "twitch_client", "tokens");
  ASSERT_TRUE(tokens) << tokens.error();
  ASSERT_TRUE(*tokens);
  EXPECT_EQ(std::string((*tokens)->begin(), (*tokens)->end()), R"({"access_token":"SECRET-ACCES"})");
  auto manquant = lire_enregistrement_coffre(fichier, sel, "mot-de-passe", "twitch_client", "inconnu");
  // An unknown record is a success holding nothing, while an unknown client or a wrong password,
  // checked next, is an error.
  ASSERT_TRUE(manquant);
  EXPECT_FALSE(*manquant);
  EXPECT_FALSE(lire_enregistrement_coffre(fichier, sel, "mot-de-passe", "autre_client", "tokens"));
  EXPECT_FALSE(lire_enregistrement_coffre(fichier, sel, "faux", "twitch_client", "tokens"));

  // The write time is taken before the salt is removed, so the last comparison covers the failed
  // read.
  const auto avant = fs::last_write_time(fichier);
  fs::remove(sel);
  auto sans_sel = lire_enregistrement_coffre(fichier, sel, "mot-de-passe", "twitch_client", "tokens");
  ASSERT_FALSE(sans_sel);
  EXPECT_TRUE(commence_par(sans_sel.error(), PREFIXE_INDECHIFFRABLE)) << sans_sel.error();
  EXPECT_FALSE(fs::exists(sel));
  EXPECT_EQ(fs::last_write_time(fichier), avant);
}

// A writer killed at a random moment of its save loop, 100 times: the file
// on disk always opens, with the last complete save or the one before.
TEST_F(Coffre_, EcrivainTueCentFoisPendantLaSauvegarde) {
  // This first save, with n at 0, matches dernier and leaves a complete file on disk before the
  // first kill.
  auto coffre = Coffre::ouvrir(fichier, sel, "mot-de-passe");
  ASSERT_TRUE(coffre) << coffre.error();
  coffre->creer_client("c");
  ASSERT_TRUE(coffre->inserer("c", "n", octets("0")));
  ASSERT_TRUE(coffre->sauvegarder());

  // Large enough that a save spends real time writing.
  const std::string remplissage(512 * 1024, 'r');
  // The fixed seed repeats the same delays from run to run, though where a kill lands still
  // depends on scheduling.
  std::mt19937 alea(12345);
  long dernier = 0;
  for (int essai = 0; essai < 100; ++essai) {
    int tube[2];
    // The pipe is made before the fork so that both processes share it; the child uses it to
    // announce its first complete save.
    ASSERT_EQ(::pipe(tube), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child inherits the open vault (and its key) and saves forever.
      ::close(tube[0]);
      // Starting at dernier + 1 makes each value saved by this child greater than what the
      // previous round read back.
      for (long n = dernier + 1;; ++n) {
        // On failure the child leaves through _exit, so it does not run the inherited test's
        // TearDown, which would delete the parent's folder.
        if (!coffre->inserer("c", "n", octets(std::to_string(n))) ||
            !coffre->inserer("c", "remplissage", octets(remplissage)) || !coffre->sauvegarder())
          ::_exit(3);
        // One byte is sent, after the first save of this child has returned; later turns of the
        // loop stay silent.
        if (n == dernier + 1) (void)!::write(tube[1], "p", 1);
      }
    }
    ::close(tube[1]);
    char c = 0;
    // Blocks until that first save is done. If the child dies before it, the write end closes and
    // read gives 0 instead of hanging, because the parent has closed its own copy of that end.
    ASSERT_EQ(::read(tube[0], &c, 1), 1) << "l'écrivain n'a rien sauvegardé";
    ::close(tube[0]);
    // A delay of 0 to 8000 microseconds spreads the kills over different moments of the save loop.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 8000)(alea)));
    ::kill(pid, SIGKILL);
    int statut = 0;
    // The child must be gone before the file is read, otherwise it could still be replacing it.
    ASSERT_EQ(::waitpid(pid, &statut, 0), pid);
    // Separates a child stopped by the signal from one that left by itself with code 3 after a
    // failed save.
    ASSERT_TRUE(WIFSIGNALED(statut)) << "l'écrivain a échoué (statut " << statut << ")";

    // The parent's own records still hold "0", since the child changed its copy of the memory; the
    // value read here has to come from disk.
    auto relu = coffre->recharger();
    ASSERT_TRUE(relu) << "essai " << essai << " : " << relu.error();
    ASSERT_TRUE(relu->charger_client("c"));
    auto n = relu->lire("c", "n");
    ASSERT_TRUE(n && *n);
    const long valeur = std::stol(texte(**n));
    // The child confirmed dernier + 1 before the kill. If the last round read 12, at least 13 must
    // be found now, whichever save was cut.
    EXPECT_GT(valeur, dernier) << "essai " << essai;
    dernier = valeur;
  }
  // Proof that kills landed inside saves: their temporary files remain.
  int interrompues = 0;
  for (const auto& e : fs::directory_iterator(fichier.parent_path()))
    if (e.path().filename().string().ends_with(".tmp")) ++interrompues;
  std::printf("sauvegardes interrompues en cours d'écriture : %d / 100\n", interrompues);
  // Zero would mean that the kills fell between saves, and the rounds above would prove nothing
  // about a partial write.
  EXPECT_GT(interrompues, 0);
}

}  // namespace
}  // namespace kivo::coquille::coffre
