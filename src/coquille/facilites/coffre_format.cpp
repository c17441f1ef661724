/*
 * Turns a map of clients and records into one authenticated encrypted file and back, and holds the
 * decrypted form in memory in between. Opening reads the salt and the snapshot, derives the key
 * from the password, decrypts, then parses; saving serialises, seals under a fresh nonce and
 * replaces the file atomically. The vault object keeps its salt and key, so saving and reloading
 * need no password. A client has to be loaded or created before its records can be reached.
 * Failures come back as Ou errors, except that a protected buffer that cannot be allocated throws.
 */
#include "coquille/facilites/coffre_format.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commun/encodage.h"
#include "commun/fichier_atomique.h"

namespace kivo::coquille::coffre {

namespace fs = std::filesystem;

namespace {

// Its length is the 8 of TAILLE_ENTETE: the version byte is placed by MAGIQUE.size() and the nonce
// by TAILLE_ENTETE, so the two must change together.
constexpr std::string_view MAGIQUE = "KIVOHOLD";
constexpr unsigned char VERSION = 1;
constexpr std::size_t TAILLE_ENTETE = 8 + 1;  // magic + version: the associated data
constexpr std::size_t TAILLE_NONCE = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TAILLE_TAG = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t TAILLE_CLE = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// Lower than the TAILLE_SEL of a newly drawn salt: a salt file of 16 bytes or more is accepted,
// since reduire_sel brings it down to the size Argon2 takes.
constexpr std::size_t TAILLE_SEL_MIN = crypto_pwhash_SALTBYTES;
constexpr std::size_t TAILLE_FICHIER_MAX = std::size_t{64} << 20;  // far above any real vault

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence the >=
// 0. The static runs it once, even with several threads, and a failure is remembered for the life
// of the process.
bool sodium_pret() {
  static const bool pret = sodium_init() >= 0;
  return pret;
}

Erreur indechiffrable(std::string_view cause) {
  return Erreur(std::string(PREFIXE_INDECHIFFRABLE) + " : " + std::string(cause), Genre::coffre_indechiffrable);
}

// A whole file: nullopt when it does not exist.
Ou<std::optional<std::string>> lire_fichier(const fs::path& chemin) {
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOENT alone counts as absent. If a permission error did too, ouvrir would present an
    // existing vault as empty and the next save would replace it.
    if (errno == ENOENT) return std::optional<std::string>{};
    return erreur("Lecture de « " + chemin.string() + " » impossible : " + std::strerror(errno));
  }
  std::string contenu;
  char tampon[16384];
  for (;;) {
    const ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may change errno.
      const int e = errno;
      ::close(fd);
      return erreur("Lecture de « " + chemin.string() + " » impossible : " + std::strerror(e));
    }
    if (n == 0) break;
    contenu.append(tampon, static_cast<std::size_t>(n));
    // Tested as the bytes arrive, so the text exceeds the limit by at most one buffer before the
    // read is given up, whatever size the file claims.
    if (contenu.size() > TAILLE_FICHIER_MAX) {
      ::close(fd);
      return erreur("Lecture de « " + chemin.string() + " » impossible : fichier trop grand");
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(contenu));
}

// The 16 bytes Argon2 takes, from a salt file of any length.
std::array<unsigned char, crypto_pwhash_SALTBYTES> reduire_sel(std::span<const unsigned char> sel) {
  std::array<unsigned char, crypto_pwhash_SALTBYTES> r{};
  // The whole salt file counts, so one changed or added byte gives another key. The output length
  // is also part of the BLAKE2b computation: another size would not be a longer form of the same
  // 16 bytes.
  crypto_generichash(r.data(), r.size(), sel.data(), sel.size(), nullptr, 0);
  return r;
}

// --- Serialisation: little-endian u32 lengths, names then bytes ---------------
//   u32 clients; per client: u32 len, name, u32 records; per record: u32 len, key, u32 len, value

void ecrire_u32(unsigned char*& p, std::size_t v) {
  // No bits are lost: serialiser refuses a total above 64 MiB before writing, and no length or
  // count exceeds that total.
  const auto n = static_cast<std::uint32_t>(v);
  // Low byte first, whatever the machine's own order: 258 is written as 02 01 00 00. p is a
  // reference, so the caller's cursor moves on by 4.
  for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(n >> (8 * i));
}

void ecrire_octets(unsigned char*& p, const void* d, std::size_t n) {
  ecrire_u32(p, n);
  // An empty block may come with a null pointer, which memcpy must not receive even for 0 bytes.
  if (n > 0) std::memcpy(p, d, n);
  p += n;
}

// A cursor over borrowed bytes, which must outlive it and the blocks it hands out. pos_ never
// passes the end, so d_.size() - pos_ cannot wrap around. After a false return the cursor may
// already stand past a length field, so the caller gives up instead of reading on.
class Lecteur {
 public:
  explicit Lecteur(std::span<const unsigned char> d) : d_(d) {}
  bool u32(std::size_t& v) {
    if (d_.size() - pos_ < 4) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(d_[pos_ + i]) << (8 * i);
    pos_ += 4;
    v = n;
    return true;
  }
  bool bloc(std::span<const unsigned char>& b) {
    std::size_t n = 0;
    // The length is compared with what remains, not added to pos_, so no value read from the file
    // can overflow the test. With 20 bytes and pos_ at 12 after the length, 8 is accepted and 9
    // refused.
    if (!u32(n) || d_.size() - pos_ < n) return false;
    b = d_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  bool fini() const { return pos_ == d_.size(); }

 private:
  std::span<const unsigned char> d_;
  std::size_t pos_ = 0;
};

Ou<OctetsProteges> serialiser(const Clients& clients) {
  // This first pass has to count exactly what the second one writes, because the ecrire functions
  // check no bounds. One client "a" with a record "k" of 3 bytes takes 4 + (4+1+4) + (4+1+4+3) =
  // 25 bytes.
  std::size_t taille = 4;
  for (const auto& [nom, enregistrements] : clients) {
    taille += 4 + nom.size() + 4;
    for (const auto& [cle, valeur] : enregistrements) taille += 4 + cle.size() + 4 + valeur.size();
  }
  if (taille > TAILLE_FICHIER_MAX) return erreur("Coffre trop volumineux pour être enregistré");
  // Holds every record in clear, hence a protected buffer, allocated once at its final size so
  // that no growth leaves copies behind.
  OctetsProteges sortie(taille);
  unsigned char* p = sortie.data();
  ecrire_u32(p, clients.size());
  for (const auto& [nom, enregistrements] : clients) {
    ecrire_octets(p, nom.data(), nom.size());
    ecrire_u32(p, enregistrements.size());
    for (const auto& [cle, valeur] : enregistrements) {
      ecrire_octets(p, cle.data(), cle.size());
      ecrire_octets(p, valeur.data(), valeur.size());
    }
  }
  return sortie;
}

Ou<Clients> deserialiser(std::span<const unsigned char> d) {
  const auto texte = [](std::span<const unsigned char> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  Lecteur l(d);
  Clients clients;
  std::size_t nb_clients = 0;
  if (!l.u32(nb_clients)) return erreur(indechiffrable("contenu tronqué"));
  // The counts reserve no memory: one larger than the data can back ends at the first block that
  // cannot be read, and the partly filled map is dropped.
  for (std::size_t i = 0; i < nb_clients; ++i) {
    std::span<const unsigned char> nom;
    std::size_t nb = 0;
    if (!l.bloc(nom) || !l.u32(nb)) return erreur(indechiffrable("contenu tronqué"));
    auto [it, nouveau] = clients.try_emplace(texte(nom));
    // serialiser walks a map and cannot write a name twice, so a duplicate means the content has
    // another origin; keeping either copy would hide the loss of the other.
    if (!nouveau) return erreur(indechiffrable("client en double"));
    for (std::size_t j = 0; j < nb; ++j) {
      std::span<const unsigned char> cle, valeur;
      if (!l.bloc(cle) || !l.bloc(valeur)) return erreur(indechiffrable("contenu tronqué"));
      // Each value gets its own protected allocation, because valeur points into the plaintext
      // buffer that ouvrir_instantane frees on return.
      if (!it->second.try_emplace(texte(cle), OctetsProteges(valeur)).second)
        return erreur(indechiffrable("enregistrement en double"));
    }
  }
  if (!l.fini()) return erreur(indechiffrable("données en trop"));
  return clients;
}

// False for both a missing and a short salt; ouvrir tests for the missing one first when it needs
// to tell them apart.
bool sel_valide(const std::optional<std::string>& sel) { return sel && sel->size() >= TAILLE_SEL_MIN; }

std::vector<unsigned char> en_octets(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

// --- OctetsProteges -----------------------------------------------------------

OctetsProteges::OctetsProteges(std::size_t taille) {
  // sodium_malloc needs an initialised library. A constructor has no Ou to return, so this throws;
  // deriver_cle and ouvrir_instantane make the same test beforehand to report it as an ordinary
  // error.
  if (!sodium_pret()) throw std::runtime_error("libsodium indisponible");
  // sodium_malloc(0) is valid but gives nothing useful to point at.
  donnees_ = static_cast<unsigned char*>(sodium_malloc(std::max<std::size_t>(taille, 1)));
  if (donnees_ == nullptr) throw std::bad_alloc();
  // The size asked for, so an empty buffer reports 0 although one byte is allocated.
  taille_ = taille;
}

OctetsProteges::OctetsProteges(std::span<const unsigned char> octets) : OctetsProteges(octets.size()) {
  if (!octets.empty()) std::memcpy(donnees_, octets.data(), octets.size());
}

// The source is left null with size 0, so exactly one object frees the allocation.
OctetsProteges::OctetsProteges(OctetsProteges&& autre) noexcept
    : donnees_(std::exchange(autre.donnees_, nullptr)), taille_(std::exchange(autre.taille_, 0)) {}

OctetsProteges& OctetsProteges::operator=(OctetsProteges&& autre) noexcept {
  // Without this test a self-move would free the very buffer it is about to keep.
  if (this != &autre) {
    liberer();
    donnees_ = std::exchange(autre.donnees_, nullptr);
    taille_ = std::exchange(autre.taille_, 0);
  }
  return *this;
}

OctetsProteges::~OctetsProteges() { liberer(); }

void OctetsProteges::liberer() noexcept {
  // sodium_free wipes the whole allocation before unmapping it.
  if (donnees_ != nullptr) sodium_free(donnees_);
  // Resetting both fields lets the assignment reuse the object and makes a second call do nothing.
  donnees_ = nullptr;
  taille_ = 0;
}

bool operator==(const OctetsProteges& a, const OctetsProteges& b) noexcept {
  // sodium_memcmp takes a single length, so sizes must match first. It then takes the same time
  // wherever the bytes differ, which matters as meme_mot_de_passe compares keys here.
  if (a.size() != b.size()) return false;
  return a.size() == 0 || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// --- Key and snapshot ------------------------------------------------------------

Ou<OctetsProteges> deriver_cle(std::string_view mot_de_passe, std::span<const unsigned char> sel,
                               unsigned long long operations, std::size_t memoire) {
  if (!sodium_pret()) return erreur("Coffre : libsodium n'a pas pu être initialisé");
  const auto sel16 = reduire_sel(sel);
  OctetsProteges cle(TAILLE_CLE);
  // The key depends on password, salt, passes and memory together. The snapshot header records no
  // cost, so changing the default constants would leave existing snapshots impossible to open
  // under the same version.
  if (crypto_pwhash(cle.data(), cle.size(), mot_de_passe.data(), mot_de_passe.size(), sel16.data(), operations,
                    memoire, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return erreur("Coffre : dérivation de la clé impossible (mémoire insuffisante)");
  return cle;
}

Ou<std::string> sceller_instantane(const Clients& clients, const OctetsProteges& cle) {
  // The cipher reads TAILLE_CLE bytes without knowing the buffer's size, and a default-constructed
  // key is empty.
  if (cle.size() != TAILLE_CLE) return erreur("Coffre : clé invalide");
  auto clair = serialiser(clients);
  if (!clair) return erreur(clair.error());

  // Header 9, nonce 24 and tag 16 add 49 bytes: a plaintext of 25 bytes gives a file of 74.
  std::string sortie(TAILLE_ENTETE + TAILLE_NONCE + clair->size() + TAILLE_TAG, '\0');
  auto* p = reinterpret_cast<unsigned char*>(sortie.data());
  std::memcpy(p, MAGIQUE.data(), MAGIQUE.size());
  p[MAGIQUE.size()] = VERSION;
  unsigned char* nonce = p + TAILLE_ENTETE;
  // The key stays the same from one save to the next, so each seal needs a new nonce; repeating
  // one under the same key would break both secrecy and authentication. At 24 bytes, random draws
  // are not expected to collide.
  randombytes_buf(nonce, TAILLE_NONCE);
  unsigned long long taille_chiffre = 0;
  // Magic and version are authenticated as they stand in p, so they must be written before this
  // call.
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + TAILLE_NONCE, &taille_chiffre, clair->data(), clair->size(), p,
                                             TAILLE_ENTETE, nullptr, nonce, cle.data());
  sortie.resize(TAILLE_ENTETE + TAILLE_NONCE + taille_chiffre);
  return sortie;
}

Ou<Clients> ouvrir_instantane(std::string_view fichier, const OctetsProteges& cle) {
  if (cle.size() != TAILLE_CLE) return erreur("Coffre : clé invalide");
  if (!sodium_pret()) return erreur("Coffre : libsodium n'a pas pu être initialisé");
  const auto* p = reinterpret_cast<const unsigned char*>(fichier.data());
  // Magic and version are tested before decryption, so a foreign file or another format version
  // gets its own message instead of passing for a wrong password.
  if (fichier.size() < TAILLE_ENTETE || fichier.substr(0, MAGIQUE.size()) != MAGIQUE)
    return erreur(indechiffrable("ce n'est pas un fichier de coffre"));
  if (p[MAGIQUE.size()] != VERSION)
    return erreur(indechiffrable("version " + std::to_string(p[MAGIQUE.size()]) + " non prise en charge"));
  // At least 49 bytes from here on, which keeps the subtraction of the tag size below from
  // wrapping around.
  if (fichier.size() < TAILLE_ENTETE + TAILLE_NONCE + TAILLE_TAG) return erreur(indechiffrable("fichier tronqué"));

  const unsigned char* nonce = p + TAILLE_ENTETE;
  const unsigned char* chiffre = nonce + TAILLE_NONCE;
  const std::size_t taille_chiffre = fichier.size() - TAILLE_ENTETE - TAILLE_NONCE;
  OctetsProteges clair(taille_chiffre - TAILLE_TAG);
  unsigned long long taille_clair = 0;
  // A wrong key and an altered byte fail the same tag check, so the message has to name both
  // causes.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(clair.data(), &taille_clair, nullptr, chiffre, taille_chiffre, p,
                                                 TAILLE_ENTETE, nonce, cle.data()) != 0)
    return erreur(indechiffrable("mot de passe incorrect ou fichier altéré"));
  return deserialiser(clair.octets().first(static_cast<std::size_t>(taille_clair)));
}

// --- Coffre ----------------------------------------------------------------------

Ou<Coffre> Coffre::ouvrir(fs::path fichier, fs::path fichier_sel, std::string_view mot_de_passe) {
  // Both files are read before the costly derivation, so an I/O error is reported at once.
  auto sel = lire_fichier(fichier_sel);
  if (!sel) return erreur(sel.error());
  auto instantane = lire_fichier(fichier);
  if (!instantane) return erreur(instantane.error());

  Coffre c;
  c.fichier_ = std::move(fichier);
  c.fichier_sel_ = std::move(fichier_sel);
  const std::string nom_sel = c.fichier_sel_.filename().string();
  if (*instantane) {
    // Without its salt a snapshot can never be opened again.
    if (!*sel) return erreur(indechiffrable("fichier de sel « " + nom_sel + " » introuvable"));
    if (!sel_valide(*sel)) return erreur(indechiffrable("fichier de sel « " + nom_sel + " » invalide"));
    c.sel_ = en_octets(**sel);
  } else if (sel_valide(*sel)) {
    // A usable salt with no snapshot is kept and not rewritten, as after a save that wrote the
    // salt and then failed on the snapshot.
    c.sel_ = en_octets(**sel);
  } else {
    // Nothing is protected by a missing or damaged salt yet: draw a new one,
    // written by the first save.
    c.sel_ = en_octets(encodage::octets_aleatoires(TAILLE_SEL));
    c.sel_a_ecrire_ = true;
  }

  auto cle = deriver_cle(mot_de_passe, c.sel_);
  if (!cle) return erreur(cle.error());
  c.cle_ = std::move(*cle);
  if (*instantane) {
    auto clients = ouvrir_instantane(**instantane, c.cle_);
    if (!clients) return erreur(clients.error());
    // charges_ stays empty: clients found in the snapshot still have to go through charger_client.
    c.clients_ = std::move(*clients);
  }
  return c;
}

bool Coffre::meme_mot_de_passe(std::string_view mot_de_passe) const {
  // Uses the salt in memory, so it also works before the first save. A derivation that fails gives
  // false, just like a wrong password.
  auto cle = deriver_cle(mot_de_passe, sel_);
  return cle && *cle == cle_;
}

Ou<void> Coffre::charger_client(std::string_view client) {
  if (!clients_.contains(client)) return erreur("Client « " + std::string(client) + " » introuvable dans le coffre");
  // Nothing is read from disk: opening has already decrypted every client, and this only marks one
  // as reachable. Loading it again changes nothing.
  charges_.emplace(client);
  return {};
}

void Coffre::creer_client(std::string_view client) {
  clients_.try_emplace(std::string(client));
  charges_.emplace(client);
}

bool Coffre::client_existe(std::string_view client) const { return clients_.contains(client); }

Ou<void> Coffre::exiger_charge(std::string_view client) const {
  // lire, inserer and supprimer dereference clients_.find(client) without testing it; the second
  // condition is what permits that.
  if (!charges_.contains(client) || !clients_.contains(client))
    return erreur("Client « " + std::string(client) + " » non chargé");
  return {};
}

Ou<std::optional<OctetsProteges>> Coffre::lire(std::string_view client, std::string_view cle) const {
  if (auto ok = exiger_charge(client); !ok) return erreur(ok.error());
  const auto& enregistrements = clients_.find(client)->second;
  auto it = enregistrements.find(cle);
  if (it == enregistrements.end()) return std::optional<OctetsProteges>{};
  // The caller gets its own protected copy, which a later inserer or supprimer cannot invalidate.
  // An error means the client is not loaded, an empty optional that the key does not exist.
  return std::optional<OctetsProteges>(it->second.copie());
}

Ou<void> Coffre::inserer(std::string_view client, std::string_view cle, std::span<const unsigned char> valeur) {
  if (auto ok = exiger_charge(client); !ok) return erreur(ok.error());
  auto& enregistrements = clients_.find(client)->second;
  // Replaces an existing value, whose buffer is wiped as it is destroyed. The change stays in
  // memory until sauvegarder.
  enregistrements.insert_or_assign(std::string(cle), OctetsProteges(valeur));
  return {};
}

Ou<bool> Coffre::supprimer(std::string_view client, std::string_view cle) {
  if (auto ok = exiger_charge(client); !ok) return erreur(ok.error());
  auto& enregistrements = clients_.find(client)->second;
  auto it = enregistrements.find(cle);
  if (it == enregistrements.end()) return false;
  enregistrements.erase(it);
  return true;
}

Ou<void> Coffre::sauvegarder() {
  // Both folders are made before either file is written, so a folder that cannot be created leaves
  // the disk files as they were.
  for (const auto* chemin : {&fichier_sel_, &fichier_}) {
    std::error_code ec;
    if (chemin->has_parent_path()) fs::create_directories(chemin->parent_path(), ec);
    if (ec) return erreur("Création du dossier « " + chemin->parent_path().string() + " » impossible : " + ec.message());
  }
  // The salt goes first: a snapshot on disk without its salt could never be opened.
  if (sel_a_ecrire_) {
    auto ok = ecrire_atomiquement(fichier_sel_,
                                  std::string_view(reinterpret_cast<const char*>(sel_.data()), sel_.size()));
    if (!ok) return erreur(ok.error());
    // Cleared only once the salt is on disk: a failed write is tried again by the next save, while
    // a later snapshot failure does not cause a second write.
    sel_a_ecrire_ = false;
  }
  auto scelle = sceller_instantane(clients_, cle_);
  if (!scelle) return erreur(scelle.error());
  return ecrire_atomiquement(fichier_, *scelle);
}

// Neither the salt file nor the password is read again, which spares the derivation. A snapshot
// sealed meanwhile under another key therefore fails as undecryptable, and a missing one gives an
// empty vault. Clients must be loaded again in the result.
Ou<Coffre> Coffre::recharger() const {
  auto instantane = lire_fichier(fichier_);
  if (!instantane) return erreur(instantane.error());
  Coffre c;
  c.fichier_ = fichier_;
  c.fichier_sel_ = fichier_sel_;
  c.sel_ = sel_;
  // Carried over so that a copy taken before the first save still writes the salt its snapshot
  // will depend on.
  c.sel_a_ecrire_ = sel_a_ecrire_;
  c.cle_ = cle_.copie();
  if (*instantane) {
    auto clients = ouvrir_instantane(**instantane, c.cle_);
    if (!clients) return erreur(clients.error());
    c.clients_ = std::move(*clients);
  }
  return c;
}

Ou<std::optional<std::vector<unsigned char>>> lire_enregistrement_coffre(const fs::path& fichier_coffre,
                                                                        const fs::path& fichier_sel,
                                                                        std::string_view mot_de_passe,
                                                                        std::string_view client,
                                                                        std::string_view enregistrement) {
  // Checked before anything else so that a missing snapshot never draws a
  // salt, not even in memory.
  std::error_code ec;
  if (!fs::exists(fichier_coffre, ec)) return erreur("Coffre « " + fichier_coffre.string() + " » introuvable");
  auto coffre = Coffre::ouvrir(fichier_coffre, fichier_sel, mot_de_passe);
  if (!coffre) return erreur(coffre.error());
  if (auto ok = coffre->charger_client(client); !ok) return erreur(ok.error());
  auto valeur = coffre->lire(client, enregistrement);
  if (!valeur) return erreur(valeur.error());
  if (!*valeur) return std::optional<std::vector<unsigned char>>{};
  const auto octets = (*valeur)->octets();
  // The result is a copy because the vault and the value are destroyed on return, which wipes the
  // key and the records.
  return std::optional<std::vector<unsigned char>>(std::in_place, octets.begin(), octets.end());
}

}  // namespace kivo::coquille::coffre
