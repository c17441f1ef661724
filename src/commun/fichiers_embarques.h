#pragma once
// The front-end files carried in the executable: one Brotli stream per file,
// decompressed on every lookup (nothing decompressed is kept).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::embarque {

// Sent with every front-end file, by the kivo:// scheme and the broadcast
// server alike: scripts only from our own origin, no plug-ins, no <base>
// elsewhere. Styles, images, media, fetch and WebSockets stay open (the pages
// talk to http://127.0.0.1 and ws://127.0.0.1).
inline constexpr const char* POLITIQUE_CONTENU = "script-src 'self'; object-src 'none'; base-uri 'self'";

struct Entree {
  std::string_view chemin;                  // "/index.html", "/assets/dashboard-ab12cd34.js"
  std::span<const unsigned char> compresse;  // the Brotli stream
  std::size_t taille_brute = 0;
};

// The table generated from the front-end build at build time, sorted by path.
std::span<const Entree> table();

// The file found for a request path, decompressed.
struct Fichier {
  std::string chemin;  // the key that matched
  std::string octets;
  std::string type_mime;
};

// Exact lookup and decompression.
std::optional<std::string> lire(std::span<const Entree> t, std::string_view chemin);

// The request rules of the kivo:// scheme (and of the broadcast server):
// drop one trailing "/", percent-decode, drop one leading "/", "" -> index.html;
// then the path, path + ".html", path + "/index.html"; else index.html.
std::optional<Fichier> servir(std::span<const Entree> t, std::string_view chemin_requete);

// MIME type by extension.
std::string type_mime(std::string_view chemin);

}  // namespace kivo::embarque
