#pragma once
// Small encodings: Base64, UUID v4, SHA-256, random bytes, URL percent-escapes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commun/resultat.h"

namespace kivo::encodage {

// Standard Base64 (RFC 4648 alphabet, "=" padding): 4 * ceil(n / 3) characters.
std::string base64_encoder(std::string_view octets);
// Rejects characters outside the alphabet, bad padding and lengths that are not
// a multiple of 4.
Ou<std::string> base64_decoder(std::string_view texte);

// A random version-4 UUID: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case.
std::string uuid_v4();
// The same without hyphens: 32 lower-case hexadecimal digits.
std::string uuid_v4_hex();

using Empreinte = std::array<std::uint8_t, 32>;
Empreinte sha256(std::string_view octets);
std::string sha256_hex(std::string_view octets);     // 64 lower-case hex digits
std::string sha256_base64(std::string_view octets);  // 44 characters

// `n` bytes from the system's secure generator.
std::string octets_aleatoires(std::size_t n);

std::string hex(std::string_view octets);  // lower case

// Percent-encoding of everything but the unreserved characters A-Z a-z 0-9 - . _ ~
// (upper-case hex digits), as used in query strings and path segments.
std::string url_encoder(std::string_view texte);
// Decodes %XX escapes (and "+" as a space when `plus_espace`). A "%" not
// followed by two hex digits is kept as it stands. The result is raw bytes.
std::string url_decoder(std::string_view texte, bool plus_espace = false);

}  // namespace kivo::encodage
