#pragma once
// The result of every fallible operation: a value or an error.
//
// An error is the French text the page receives (it *is* that text: it can
// be logged, concatenated and compared like one) together with a kind that
// callers branch on. Code never decides anything by looking inside the text.
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo {

using json = nlohmann::json;

// What went wrong, for the code that must react to it. Most failures are
// `ordinaire`: shown to the user, nothing else to decide.
enum class Genre {
  ordinaire,
  // OBS (or the address given for it) is not there: nothing listens, or the
  // peer went away before the handshake finished.
  injoignable,
  // OBS answered a request with a failure status (`code`); its comment is in the text.
  refus_obs,
  // The same, when OBS gave no comment: the text ends with the bare prefix.
  refus_obs_sans_motif,
  // The vault's snapshot can never be opened with this password.
  coffre_indechiffrable,
  // A peer refused the saved sign-in (Twitch, its chat, the community
  // service): the user must sign in again.
  reconnexion_requise,
};

// The name of a kind as the page sees it (the `genre` of a rejected call).
const char* nom_genre(Genre g);

struct Erreur : std::string {
  Genre genre = Genre::ordinaire;
  std::uint32_t code = 0;  // OBS's status code for refus_obs*, 0 otherwise

  Erreur() = default;
  explicit Erreur(std::string texte, Genre g = Genre::ordinaire, std::uint32_t c = 0)
      : std::string(std::move(texte)), genre(g), code(c) {}

  const std::string& texte() const { return *this; }
};

// A command's answer: its JSON value (null when it has none) or the error
// whose text the page receives as the rejection of its call.
using Resultat = std::expected<json, Erreur>;

template <class T>
using Ou = std::expected<T, Erreur>;

// A plain failure: the shorthand nearly every call site uses.
inline std::unexpected<Erreur> erreur(std::string texte) { return std::unexpected(Erreur(std::move(texte))); }
inline std::unexpected<Erreur> erreur(const char* texte) { return std::unexpected(Erreur(std::string(texte))); }
// A failure of a given kind.
inline std::unexpected<Erreur> erreur(Genre genre, std::string texte, std::uint32_t code = 0) {
  return std::unexpected(Erreur(std::move(texte), genre, code));
}
// Passes a failure on with its kind.
inline std::unexpected<Erreur> erreur(Erreur e) { return std::unexpected(std::move(e)); }

inline const char* nom_genre(Genre g) {
  switch (g) {
    case Genre::injoignable: return "injoignable";
    case Genre::refus_obs: return "refus_obs";
    case Genre::refus_obs_sans_motif: return "refus_obs";
    case Genre::coffre_indechiffrable: return "coffre_indechiffrable";
    case Genre::reconnexion_requise: return "reconnexion_requise";
    case Genre::ordinaire: break;
  }
  return "ordinaire";
}

}  // namespace kivo
