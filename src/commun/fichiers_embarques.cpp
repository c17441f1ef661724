/*
 * Turns a request path into an embedded file with its MIME type, falling back to index.html when
 * nothing matches. The table is passed in by the caller, and its keys start with "/". servir
 * normalises the path, tries a few candidate keys through chercher, then has decompresser expand
 * the entry found; lire takes the same last two steps for one exact key. An absent result means no
 * entry or an unreadable stream.
 */
#include "commun/fichiers_embarques.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

namespace kivo::embarque {

namespace {

int valeur_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding where an invalid sequence stands for U+FFFD, like a browser would.
std::string decoder_pourcent(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      r += s[i];
      continue;
    }
    const int h = i + 1 < s.size() ? valeur_hex(s[i + 1]) : -1;
    const int l = i + 2 < s.size() ? valeur_hex(s[i + 2]) : -1;
    // Only the "%" is consumed, and the characters after it are read again as ordinary text: "%zz"
    // gives U+FFFD followed by "zz".
    if (h < 0 || l < 0) {
      r += "\xEF\xBF\xBD";
      continue;
    }
    r += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return r;
}

// The pointer returned points into the table's own storage, so it is valid only as long as that
// storage.
const Entree* chercher(std::span<const Entree> t, std::string_view chemin) {
  auto it = std::lower_bound(t.begin(), t.end(), chemin,
                             [](const Entree& e, std::string_view c) { return e.chemin < c; });
  // On an unsorted table the binary search may miss an entry but cannot return a wrong one, since
  // the key is compared here. A key that is absent costs a full scan as well.
  if (it != t.end() && it->chemin == chemin) return &*it;
  // The generated table is sorted; a hand-made one (tests) may not be.
  for (const auto& e : t)
    if (e.chemin == chemin) return &e;
  return nullptr;
}

std::optional<std::string> decompresser(const Entree& e) {
  std::string sortie(e.taille_brute, '\0');
  // In: the room available; out: the bytes written. A stream longer than `taille_brute` fails for
  // lack of room, and a shorter one is caught by the size comparison below.
  std::size_t taille = sortie.size();
  if (e.taille_brute == 0) {
    // An empty file still has a (tiny) stream; nothing to produce.
    return std::string();
  }
  const auto r = BrotliDecoderDecompress(e.compresse.size(), e.compresse.data(), &taille,
                                         reinterpret_cast<uint8_t*>(sortie.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || taille != e.taille_brute) {
    spdlog::error("[App] Fichier embarqué illisible : {}", e.chemin);
    return std::nullopt;
  }
  return sortie;
}

}  // namespace

std::optional<std::string> lire(std::span<const Entree> t, std::string_view chemin) {
  // Adds the leading "/" that the keys carry. Nothing is percent-decoded here.
  std::string cle = chemin.starts_with('/') ? std::string(chemin) : "/" + std::string(chemin);
  const Entree* e = chercher(t, cle);
  if (e == nullptr) return std::nullopt;
  return decompresser(*e);
}

std::optional<Fichier> servir(std::span<const Entree> t, std::string_view chemin_requete) {
  std::string_view p = chemin_requete;
  // The query and fragment are not part of the file name.
  if (auto q = p.find_first_of("?#"); q != std::string_view::npos) p = p.substr(0, q);
  // Done before decoding, so a final "%2F" is not dropped as the trailing slash; the leading slash
  // is removed after decoding, so an initial "%2F" is.
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string chemin = decoder_pourcent(p);
  if (chemin.starts_with('/')) chemin.erase(0, 1);
  if (chemin.empty()) chemin = "index.html";

  // "/aide/?x=1" has become "aide" by now and tries "/aide", "/aide.html", then
  // "/aide/index.html".
  for (const std::string& essai : {chemin, chemin + ".html", chemin + "/index.html"}) {
    if (const Entree* e = chercher(t, "/" + essai)) {
      auto octets = decompresser(*e);
      // A file that exists but cannot be expanded ends the search; index.html is not served in its
      // place.
      if (!octets) return std::nullopt;
      return Fichier{std::string(e->chemin), std::move(*octets), type_mime(e->chemin)};
    }
  }
  // An unknown path still gets a page; the caller can tell from `chemin`, which holds the key
  // actually served.
  spdlog::debug("[App] Fichier embarqué introuvable : {} — index.html servi à la place", chemin);
  const Entree* index = chercher(t, "/index.html");
  if (index == nullptr) return std::nullopt;
  auto octets = decompresser(*index);
  if (!octets) return std::nullopt;
  return Fichier{std::string(index->chemin), std::move(*octets), type_mime(index->chemin)};
}

std::string type_mime(std::string_view chemin) {
  // The array size must equal the number of rows: a surplus row would hold an empty extension,
  // which every name ends with, and would give unknown files an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".m4v", "video/x-m4v"},
      {".mov", "video/quicktime"},
      {".ogv", "video/ogg"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
      {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".opus", "audio/ogg"},
      {".weba", "audio/webm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  std::string bas(chemin);
  // Makes "LOGO.PNG" match ".png". The unsigned char parameter matters, as std::tolower is
  // undefined for negative values other than EOF.
  std::transform(bas.begin(), bas.end(), bas.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [ext, type] : types)
    if (bas.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

}  // namespace kivo::embarque
