#pragma once
// What goes out on the chat socket (the chat text, the login lines) and how
// received frames become lines.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/resultat.h"

namespace kivo::features::chat {

// Chat text: at most this many characters (code points) go out, then "…".
inline constexpr std::size_t LONGUEUR_MAX_TEXTE = 480;
// A line still unfinished past this size is dropped: no real line is that long.
inline constexpr std::size_t TAILLE_MAX_LIGNE = 64 * 1024;

inline constexpr const char* TEXTE_TOKENS_INVALIDES = "Tokens Twitch invalides — reconnectez-vous à Twitch";

// CR, LF and NUL become spaces (a second IRC command could otherwise ride
// along), then the text is cut to 480 characters followed by "…".
std::string texte_sortant(std::string_view texte);
std::string ligne_privmsg(std::string_view login, std::string_view texte);

// A login outside [a-z0-9_] or a token holding spaces or control characters
// would change what PASS/NICK/JOIN say: refused before anything is sent.
Ou<void> verifier_identifiants(std::string_view login, std::string_view jeton);

// One session's line buffer.
class TamponLignes {
 public:
  // Text frame: lines end in "\r\n" or in "\n" alone (trailing "\r" dropped).
  std::vector<std::string> ajouter_texte(std::string_view octets);
  // Binary frame: taken only when it is UTF-8, cut on "\r\n" only; none when dropped.
  std::optional<std::vector<std::string>> ajouter_binaire(std::string_view octets);
  std::size_t en_attente() const { return tampon_.size(); }

 private:
  void borner();
  std::string tampon_;
  // The head of an oversized line was dropped: its tail goes too.
  bool ignorer_suite_ = false;
};

}  // namespace kivo::features::chat
