/*
 * Converts bytes to and from text forms and produces hashes and random identifiers, on top of
 * libsodium and OpenSSL. The Base64 and random functions call initialiser_sodium first; hashing
 * needs OpenSSL alone. The text variants are thin layers: raw bytes from octets_aleatoires or
 * sha256 pass through hex or base64_encoder. Malformed Base64 comes back as an error, while a
 * failed sodium_init or digest aborts the process.
 */
#include "commun/encodage.h"

#include <cctype>

#include <cstdlib>

#include <openssl/evp.h>
#include <sodium.h>

namespace kivo::encodage {

namespace {

void initialiser_sodium() {
  // sodium_init is idempotent and thread-safe; it only fails when the system
  // has no usable entropy source, and then nothing secure can be done.
  static const bool pret = sodium_init() >= 0;
  if (!pret) std::abort();
}

constexpr char HEX[] = "0123456789abcdef";

// Gives -1 for a non-digit, which lets url_decoder tell an escape from a plain "%".
int valeur_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64_encoder(std::string_view octets) {
  initialiser_sodium();
  const std::size_t taille = sodium_base64_encoded_len(octets.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string sortie(taille, '\0');  // includes the terminating NUL
  sodium_bin2base64(sortie.data(), taille, reinterpret_cast<const unsigned char*>(octets.data()), octets.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  sortie.resize(taille - 1);
  return sortie;
}

Ou<std::string> base64_decoder(std::string_view texte) {
  initialiser_sodium();
  if (texte.size() % 4 != 0) return erreur("Base64 invalide : longueur " + std::to_string(texte.size()) + " non multiple de 4");
  // An upper bound, cut to `lus` at the end: "TQ==" reserves three bytes and keeps one.
  std::string sortie(texte.size() / 4 * 3, '\0');
  std::size_t lus = 0;
  const char* fin = nullptr;
  // Given an end pointer, libsodium can report success after stopping early at a character it does
  // not accept, so `fin` must also be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(sortie.data()), sortie.size(), texte.data(), texte.size(),
                        nullptr, &lus, &fin, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      fin != texte.data() + texte.size())
  {
    // Reached only after a failure, to name the first foreign symbol; an unprintable byte is shown
    // in hex, a line feed as "0a". If every symbol is acceptable, the padding or the trailing bits
    // are at fault.
    for (std::size_t i = 0; i < texte.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(texte[i]);
      if (!std::isalnum(c) && c != '+' && c != '/' && c != '=')
        return erreur("Base64 invalide : symbole « " + (c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : hex(std::string(1, static_cast<char>(c)))) +
                      " » à la position " + std::to_string(i));
    }
    return erreur("Base64 invalide : remplissage « = » ou bits de fin incorrects");
  }
  sortie.resize(lus);
  return sortie;
}

std::string octets_aleatoires(std::size_t n) {
  initialiser_sodium();
  std::string sortie(n, '\0');
  randombytes_buf(sortie.data(), n);
  return sortie;
}

std::string hex(std::string_view octets) {
  std::string sortie;
  sortie.reserve(octets.size() * 2);
  // Unsigned, because a negative char would shift to a negative index into HEX.
  for (unsigned char c : octets) {
    sortie.push_back(HEX[c >> 4]);
    sortie.push_back(HEX[c & 0xF]);
  }
  return sortie;
}

std::string uuid_v4_hex() {
  std::string o = octets_aleatoires(16);
  // The high four bits are replaced and the low four stay random: 0xAB becomes 0x4B.
  o[6] = static_cast<char>((static_cast<unsigned char>(o[6]) & 0x0F) | 0x40);  // version 4
  o[8] = static_cast<char>((static_cast<unsigned char>(o[8]) & 0x3F) | 0x80);  // RFC 4122 variant
  return hex(o);
}

std::string uuid_v4() {
  std::string h = uuid_v4_hex();
  // Inserted from right to left, so each position still counts digits of the unhyphenated string.
  h.insert(20, 1, '-');
  h.insert(16, 1, '-');
  h.insert(12, 1, '-');
  h.insert(8, 1, '-');
  return h;
}

Empreinte sha256(std::string_view octets) {
  Empreinte e{};
  unsigned int taille = 0;
  // EVP_Digest only fails on allocation failure inside OpenSSL.
  if (EVP_Digest(octets.data(), octets.size(), e.data(), &taille, EVP_sha256(), nullptr) != 1) std::abort();
  return e;
}

std::string sha256_hex(std::string_view octets) {
  auto e = sha256(octets);
  return hex({reinterpret_cast<const char*>(e.data()), e.size()});
}

std::string sha256_base64(std::string_view octets) {
  auto e = sha256(octets);
  return base64_encoder({reinterpret_cast<const char*>(e.data()), e.size()});
}

std::string url_encoder(std::string_view texte) {
  std::string sortie;
  sortie.reserve(texte.size());
  // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9" and a space "%20".
  for (unsigned char c : texte) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      sortie.push_back(static_cast<char>(c));
    } else {
      constexpr char HEXM[] = "0123456789ABCDEF";
      sortie.push_back('%');
      sortie.push_back(HEXM[c >> 4]);
      sortie.push_back(HEXM[c & 0xF]);
    }
  }
  return sortie;
}

std::string url_decoder(std::string_view texte, bool plus_espace) {
  std::string sortie;
  sortie.reserve(texte.size());
  for (std::size_t i = 0; i < texte.size(); ++i) {
    const char c = texte[i];
    if (c == '%' && i + 2 < texte.size()) {
      const int h = valeur_hex(texte[i + 1]), l = valeur_hex(texte[i + 2]);
      if (h >= 0 && l >= 0) {
        sortie.push_back(static_cast<char>(h * 16 + l));
        // Skips the two digits just used. The decoded byte is never looked at again, so "%2B"
        // stays "+" even with `plus_espace`, and "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    sortie.push_back(plus_espace && c == '+' ? ' ' : c);
  }
  return sortie;
}

}  // namespace kivo::encodage
