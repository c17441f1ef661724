/*
 * Builds outgoing chat lines and cuts received frames into lines. texte_sortant cleans and
 * shortens the text for ligne_privmsg, while verifier_identifiants vets the login and token.
 * TamponLignes keeps the unfinished end of one frame until a later one completes it; borner drops
 * a remainder that grew too long and sets ignorer_suite_, so that the rest of that line is
 * discarded when it arrives.
 */
#include "features/chat/texte_irc.h"

#include <spdlog/spdlog.h>

#include "commun/utf8.h"

namespace kivo::features::chat {

namespace {

// UTF-8 continuation bytes look like 10xxxxxx; any other byte starts a character.
bool debut_caractere(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::string texte_sortant(std::string_view texte) {
  std::string propre(texte);
  for (char& c : propre)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < propre.size(); ++i) {
    if (!debut_caractere(propre[i])) continue;
    if (caracteres == LONGUEUR_MAX_TEXTE) {
      // i is the first byte of character 481, so the cut never splits a multi-byte sequence. A
      // text of exactly 480 characters does not get here and stays whole.
      propre.resize(i);
      propre += "…";
      break;
    }
    ++caracteres;
  }
  return propre;
}

std::string ligne_privmsg(std::string_view login, std::string_view texte) {
  return "PRIVMSG #" + std::string(login) + " :" + texte_sortant(texte) + "\r\n";
}

Ou<void> verifier_identifiants(std::string_view login, std::string_view jeton) {
  bool login_sur = !login.empty();
  for (char c : login)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) login_sur = false;
  bool jeton_sur = !jeton.empty();
  for (char c : jeton) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) jeton_sur = false;
  }
  if (!login_sur || !jeton_sur) return erreur(Genre::reconnexion_requise, TEXTE_TOKENS_INVALIDES);
  return {};
}

std::vector<std::string> TamponLignes::ajouter_texte(std::string_view octets) {
  std::vector<std::string> lignes;
  std::size_t debut = 0;
  while (true) {
    auto fin = octets.find('\n', debut);
    if (fin == std::string_view::npos) break;
    // This newline ends the line whose head was dropped; what follows it is read normally.
    if (ignorer_suite_) {
      ignorer_suite_ = false;
      tampon_.clear();
    } else {
      tampon_.append(octets.substr(debut, fin - debut));
      while (!tampon_.empty() && tampon_.back() == '\r') tampon_.pop_back();
      if (!tampon_.empty()) lignes.push_back(std::move(tampon_));
      tampon_.clear();
    }
    debut = fin + 1;
  }
  if (!ignorer_suite_) tampon_.append(octets.substr(debut));
  borner();
  return lignes;
}

std::optional<std::vector<std::string>> TamponLignes::ajouter_binaire(std::string_view octets) {
  if (!texte::est_utf8(octets)) return std::nullopt;
  std::vector<std::string> lignes;
  if (ignorer_suite_) {
    auto fin = octets.find("\r\n");
    if (fin == std::string_view::npos) return lignes;
    ignorer_suite_ = false;
    octets.remove_prefix(fin + 2);
  }
  tampon_.append(octets);
  // A "\r\n" may straddle the previous frame and this one.
  std::size_t debut = 0;
  while (true) {
    auto fin = tampon_.find("\r\n", debut);
    if (fin == std::string::npos) break;
    // fin equal to debut is an empty line, which is not reported.
    if (fin > debut) lignes.push_back(tampon_.substr(debut, fin - debut));
    debut = fin + 2;
  }
  tampon_.erase(0, debut);
  borner();
  return lignes;
}

void TamponLignes::borner() {
  // Finished lines have already left tampon_, so only the unfinished rest is measured.
  if (tampon_.size() <= TAILLE_MAX_LIGNE) return;
  spdlog::warn("[Chat/Twitch] Ligne IRC de plus de {} octets ignorée", TAILLE_MAX_LIGNE);
  tampon_.clear();
  ignorer_suite_ = true;
}

}  // namespace kivo::features::chat
