// Opening the vault: our Argon2id cost against libsodium's "interactive"
// cost on the same password and salt, in the same run, then a full open of a
// saved snapshot. The open must stay under 0.5 s and at least as costly as
// "interactive" on both axes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sodium.h>
#include <unistd.h>

#include "coquille/facilites/coffre_format.h"

namespace {

using namespace kivo::coquille::coffre;
namespace fs = std::filesystem;
using horloge = std::chrono::steady_clock;

constexpr int REPETITIONS = 5;

// Runs f five times and takes the element at index 5 / 2 = 2 of the sorted times, the third. One
// unusually slow or fast run therefore does not move the result.
template <class F>
double mediane_secondes(F f) {
  std::vector<double> t;
  for (int i = 0; i < REPETITIONS; ++i) {
    const auto debut = horloge::now();
    f();
    t.push_back(std::chrono::duration<double>(horloge::now() - debut).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  // Has to come before any other libsodium call, randombytes_buf below included. A negative result
  // is a failure; 1 only means it was already initialised.
  if (sodium_init() < 0) return 1;
  const std::string mot_de_passe(44, 'k');
  std::vector<unsigned char> sel(TAILLE_SEL);
  randombytes_buf(sel.data(), sel.size());

  bool ok = true;
  // Once a derivation fails, ok stays false and the short circuit skips the later ones. The times
  // are then meaningless, which is why ok is tested before anything is printed.
  const double notre = mediane_secondes([&] { ok = ok && deriver_cle(mot_de_passe, sel).has_value(); });
  // Same function, password and salt as above, so the two medians differ only by the operation and
  // memory limits.
  const double interactif = mediane_secondes([&] {
    ok = ok && deriver_cle(mot_de_passe, sel, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
                   .has_value();
  });

  // A real open: salt file, snapshot with a tokens record, derivation, decryption.
  std::string modele = (fs::temp_directory_path() / "kivo-bench-coffre-XXXXXX").string();
  // mkdtemp replaces the X's inside modele itself, so dossier can only be built from it
  // afterwards.
  if (::mkdtemp(modele.data()) == nullptr) return 1;
  const fs::path dossier = modele;
  {
    // The scope destroys this handle before the timing starts, so the timed opens work from what
    // was saved in the folder.
    auto c = Coffre::ouvrir(dossier / "twitch.hold", dossier / "salt.txt", mot_de_passe);
    if (!c) return 1;
    c->creer_client("twitch_client");
    const std::string tokens(200, 't');
    ok = ok && c->inserer("twitch_client", "tokens",
                          {reinterpret_cast<const unsigned char*>(tokens.data()), tokens.size()}) &&
         c->sauvegarder();
  }
  // Each repetition opens the vault anew, and the temporary result is destroyed inside the lambda,
  // so its teardown is timed as well.
  const double ouverture = mediane_secondes(
      [&] { ok = ok && Coffre::ouvrir(dossier / "twitch.hold", dossier / "salt.txt", mot_de_passe).has_value(); });
  fs::remove_all(dossier);
  if (!ok) {
    std::printf("échec d'une dérivation ou d'une ouverture\n");
    return 1;
  }

  std::printf("Argon2id, médiane de %d :\n", REPETITIONS);
  // Shifting by 20 turns bytes into MiB: 67108864 >> 20 is 64.
  std::printf("  coffre        : %llu passes, %zu Mio : %.3f s\n", OPERATIONS_ARGON2, MEMOIRE_ARGON2 >> 20, notre);
  std::printf("  interactif    : %llu passes, %zu Mio : %.3f s\n",
              static_cast<unsigned long long>(crypto_pwhash_OPSLIMIT_INTERACTIVE),
              static_cast<std::size_t>(crypto_pwhash_MEMLIMIT_INTERACTIVE) >> 20, interactif);
  std::printf("  rapport coffre / interactif : %.2f\n", notre / interactif);
  std::printf("Ouverture complète de twitch.hold : %.3f s (limite 0.5 s)\n", ouverture);

  // Compares the parameters rather than the measured times, so the verdict on cost does not vary
  // with the machine or its load. The printed time ratio has no part in the exit code.
  const bool cout_suffisant = OPERATIONS_ARGON2 >= crypto_pwhash_OPSLIMIT_INTERACTIVE &&
                              MEMOIRE_ARGON2 >= crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (!cout_suffisant) std::printf("ÉCHEC : coût inférieur au niveau interactif\n");
  if (ouverture >= 0.5) std::printf("ÉCHEC : ouverture trop lente\n");
  return cout_suffisant && ouverture < 0.5 ? 0 : 1;
}
