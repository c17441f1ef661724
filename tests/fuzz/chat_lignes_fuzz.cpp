// libFuzzer target for what Twitch's chat (or anything at its address) sends:
// the bytes go through the line buffer as text and as binary frames, every
// line through the line handler, and the bytes through the outgoing-text
// rules. Nothing may crash, hang or leak, and no outgoing text may keep a
// line end. Built and run by scripts/chat-fuzz.sh, not by CTest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "features/chat/lignes_irc.h"
#include "features/chat/texte_irc.h"

using namespace kivo;
using namespace kivo::features::chat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view octets(reinterpret_cast<const char*>(donnees), taille);
  ContexteLigne ctx{
      .emettre = [](std::string_view, const json& c) { (void)c.dump(-1, ' ', false, json::error_handler_t::replace); },
      .avatar_connu = [](const std::string& id) { return id.size() % 2 == 0; },
      .demander_avatar = [](const std::string&) {},
      .maintenant_ms = [] { return std::int64_t{0}; },
  };
  TamponLignes texte, binaire;
  const auto moitie = octets.substr(0, taille / 2), reste = octets.substr(taille / 2);
  for (auto part : {moitie, reste}) {
    for (const auto& l : texte.ajouter_texte(part)) (void)traiter_ligne_irc(l, ctx);
    if (auto lignes = binaire.ajouter_binaire(part))
      for (const auto& l : *lignes) (void)traiter_ligne_irc(l, ctx);
  }
  (void)traiter_ligne_irc(octets, ctx);
  const auto sortie = ligne_privmsg("bob", octets);
  if (sortie.find_first_of(std::string_view("\r\n\0", 3)) != sortie.size() - 2) __builtin_trap();
  return 0;
}
