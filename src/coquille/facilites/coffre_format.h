#pragma once
// The encrypted vault: one snapshot file holding named clients, each with
// named records of bytes.
//
// File layout (version 1):
//   "KIVOHOLD" | version (1 byte) | nonce (24 bytes) | ciphertext
// The ciphertext is XChaCha20-Poly1305 over the whole serialised snapshot,
// with the first 9 bytes as associated data, so that any change to the file
// fails authentication and nothing of it is ever half-read.
// The key is Argon2id over the vault password and the salt file's content
// (reduced to 16 bytes with BLAKE2b), at the cost fixed below.
// The key and every open record live in sodium_malloc'd memory, wiped when freed.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/octets_proteges.h"
#include "commun/resultat.h"

namespace kivo::coquille::coffre {

// Argon2id cost of version 1: libsodium's "interactive" memory (64 MiB) with
// twice its passes (4), about 0.1 s on a current desktop and well under
// 0.5 s on a loaded one (bench/coffre_ouverture.cpp measures both).
inline constexpr unsigned long long OPERATIONS_ARGON2 = 4;
inline constexpr std::size_t MEMOIRE_ARGON2 = std::size_t{64} << 20;
inline constexpr std::size_t TAILLE_SEL = 32;  // random bytes written to the salt file

// Every error of an unreadable snapshot starts with this text, so that the
// page can tell "undecryptable" (reset and start again) from a passing I/O error.
inline constexpr std::string_view PREFIXE_INDECHIFFRABLE = "Coffre indéchiffrable";

using ::kivo::OctetsProteges;

using Enregistrements = std::map<std::string, OctetsProteges, std::less<>>;
using Clients = std::map<std::string, Enregistrements, std::less<>>;

// Key derivation at an explicit cost (the benchmark compares costs; the
// vault itself always uses the constants above).
Ou<OctetsProteges> deriver_cle(std::string_view mot_de_passe, std::span<const unsigned char> sel,
                               unsigned long long operations = OPERATIONS_ARGON2,
                               std::size_t memoire = MEMOIRE_ARGON2);

// The snapshot as file bytes, and back. `ouvrir_instantane` fails with a text
// starting with PREFIXE_INDECHIFFRABLE for anything that does not
// authenticate or parse.
Ou<std::string> sceller_instantane(const Clients& clients, const OctetsProteges& cle);
Ou<Clients> ouvrir_instantane(std::string_view fichier, const OctetsProteges& cle);

// An open vault. Not thread-safe: its owner serialises the calls.
class Coffre {
 public:
  // Opens `fichier` with a key derived from the password and `fichier_sel`.
  // A missing snapshot is an empty vault. The salt file is only ever read
  // here: when it is missing (and so is the snapshot) a new salt is drawn and
  // written by the first save.
  static Ou<Coffre> ouvrir(std::filesystem::path fichier, std::filesystem::path fichier_sel,
                           std::string_view mot_de_passe);

  // True when `mot_de_passe` derives this vault's key (a full derivation).
  bool meme_mot_de_passe(std::string_view mot_de_passe) const;

  // A client must be loaded (it exists in the snapshot) or created before
  // its records can be reached. Creating an existing client keeps its records.
  Ou<void> charger_client(std::string_view client);
  void creer_client(std::string_view client);
  bool client_existe(std::string_view client) const;

  Ou<std::optional<OctetsProteges>> lire(std::string_view client, std::string_view cle) const;
  Ou<void> inserer(std::string_view client, std::string_view cle, std::span<const unsigned char> valeur);
  Ou<bool> supprimer(std::string_view client, std::string_view cle);

  // Writes the salt (when new) and the snapshot, each atomically.
  Ou<void> sauvegarder();

  // The snapshot as it is on disk now, opened with the same key (unsaved
  // changes of this instance are not in it).
  Ou<Coffre> recharger() const;

  const std::filesystem::path& fichier() const { return fichier_; }

 private:
  Coffre() = default;
  Ou<void> exiger_charge(std::string_view client) const;

  std::filesystem::path fichier_;
  std::filesystem::path fichier_sel_;
  std::vector<unsigned char> sel_;
  bool sel_a_ecrire_ = false;
  OctetsProteges cle_;
  Clients clients_;
  std::set<std::string, std::less<>> charges_;
};

// The chat's read of one record: opens the snapshot, reads, forgets. It
// never writes anything, the salt file included. nullopt: no such record.
Ou<std::optional<std::vector<unsigned char>>> lire_enregistrement_coffre(const std::filesystem::path& fichier_coffre,
                                                                        const std::filesystem::path& fichier_sel,
                                                                        std::string_view mot_de_passe,
                                                                        std::string_view client,
                                                                        std::string_view enregistrement);

}  // namespace kivo::coquille::coffre
