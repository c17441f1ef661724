/*
 * Reads and edits a Twitch channel, searches categories and reads the live stream through
 * appeler_helix. Answers are not passed on as they come: each record is rebuilt from a fixed list
 * of keys, with defaults for absent ones and an error for wrong types, so callers can rely on its
 * shape. The two single-record readers share lire_premier, which keeps an empty list apart from an
 * error so that each can give it its own meaning. An edit is checked locally before anything is
 * sent.
 */
#include "features/twitch/chaine.h"

#include <algorithm>
#include <regex>

#include <glib.h>

#include "features/twitch/appel_twitch.h"

namespace kivo::features::twitch {

namespace {

// The first element of Helix's "data" list, or nullopt when it is empty.
Ou<std::optional<json>> premier_element(const json& corps, const std::string& objet) {
  if (!corps.is_object()) return erreur(objet + " invalide : objet attendu");
  auto it = corps.find("data");
  if (it == corps.end() || !it->is_array()) return erreur(objet + " invalide : champ « data » absent");
  // An empty list is a success holding nothing: twitch_get_channel_info turns it into "not found",
  // twitch_get_stream_info into null.
  if (it->empty()) return std::optional<json>{};
  if (!(*it)[0].is_object()) return erreur(objet + " invalide : élément de « data » non objet");
  return std::optional<json>{(*it)[0]};
}

// Copies `cle` when it holds the expected type; a wrong type is an error,
// a missing key takes the default.
std::string copier(json& dest, const json& src, const char* cle, json defaut) {
  // The default also sets the expected type. The returned text is the error, and an empty one
  // means success, so callers must test it before using dest.
  auto it = src.find(cle);
  // A null counts as a missing key, so dest always has the key after a success.
  if (it == src.end() || it->is_null()) {
    dest[cle] = std::move(defaut);
    return {};
  }
  // The JSON library stores a parsed 5 as unsigned but the default 0 as signed, so their types
  // differ although both are integers. The second test accepts that pair, and without it an
  // ordinary viewer_count would be refused.
  if (it->type() != defaut.type() &&
      !(defaut.is_number_integer() && it->is_number_integer()))
    return std::string("champ « ") + cle + " » mal typé";
  if (it->is_array())
    for (const auto& e : *it)
      if (!e.is_string()) return std::string("champ « ") + cle + " » : textes attendus";
  dest[cle] = *it;
  return {};
}

bool utf8_valide(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }
// Counts code points, not bytes, and needs valid UTF-8: call utf8_valide first.
std::size_t caracteres(const std::string& s) { return g_utf8_strlen(s.data(), static_cast<gssize>(s.size())); }

// GET of a Helix list read for its first record (nullopt: an empty list).
asio::awaitable<Ou<std::optional<json>>> lire_premier(coquille::Application& app, std::string action, std::string jeton,
                                                      std::string chemin, std::string parametre, std::string valeur,
                                                      std::string objet) {
  RequeteHelix q;
  q.chemin = std::move(chemin);
  q.parametres.emplace_back(std::move(parametre), std::move(valeur));
  auto r = co_await appeler_helix(app, std::move(action), std::move(jeton), std::move(q));
  if (!r) co_return erreur(r.error());
  co_return premier_element(*r, objet);
}

}  // namespace

std::string gabarit_box_art(const std::string& url) {
  // Only a size at the end, before the extension, is replaced: "boxart/1234-285x380.jpg" becomes
  // "boxart/1234-{width}x{height}.jpg". An address without one comes back unchanged.
  static const std::regex TAILLE(R"(-\d+x\d+(\.[A-Za-z0-9]+)$)");
  return std::regex_replace(url, TAILLE, "-{width}x{height}$1");
}

Ou<void> verifier_edition(const std::string& titre, const std::string& langue, const std::vector<std::string>& tags) {
  // The encoding comes first because the character count below is only defined for valid UTF-8.
  if (!utf8_valide(titre)) return erreur("Titre invalide : texte mal encodé");
  const auto blanc = std::ranges::all_of(titre, [](unsigned char c) { return std::isspace(c) != 0; });
  if (titre.empty() || blanc) return erreur("Le titre du stream ne peut pas être vide");
  if (caracteres(titre) > TITRE_MAX)
    return erreur("Titre trop long : " + std::to_string(TITRE_MAX) + " caractères au plus");
  // An ISO 639-1 code (two lower-case letters) or "other".
  const bool langue_ok = langue == "other" || (langue.size() == 2 && std::ranges::all_of(langue, [](char c) {
                                                  return c >= 'a' && c <= 'z';
                                                }));
  if (!langue_ok) return erreur("Langue du stream invalide : « " + langue + " »");
  if (tags.size() > TAGS_MAX) return erreur("Trop de tags : " + std::to_string(TAGS_MAX) + " au plus");
  for (const auto& tag : tags) {
    // The order matters: && stops at the first failure, so the count and the walk below only see
    // valid text. Validation also refuses embedded NUL bytes, so the walk ends at the tag's real
    // end. Letters are judged by Unicode, so "été" passes while "a b" and "a-b" do not.
    bool ok = !tag.empty() && utf8_valide(tag) && caracteres(tag) <= TAG_LONGUEUR_MAX;
    for (const char* p = tag.c_str(); ok && *p != '\0'; p = g_utf8_next_char(p))
      ok = g_unichar_isalnum(g_utf8_get_char(p));
    // A badly encoded tag is shown as "?" so that its broken bytes do not enter the error text.
    if (!ok)
      return erreur("Tag invalide : « " + (utf8_valide(tag) ? tag : std::string("?")) + " » (" +
                    std::to_string(TAG_LONGUEUR_MAX) + " lettres ou chiffres au plus, sans espace)");
  }
  return {};
}

asio::awaitable<Resultat> twitch_get_channel_info(coquille::Application& app, std::string access_token,
                                                  std::string broadcaster_id) {
  const std::string objet = "ChannelInfo";
  // broadcaster_id is copied because the "not found" text below names it.
  auto premier = co_await lire_premier(app, "infos chaîne Twitch", std::move(access_token), "/channels",
                                       "broadcaster_id", broadcaster_id, objet);
  if (!premier) co_return erreur(premier.error());
  if (!*premier) co_return erreur("Chaîne Twitch introuvable : " + broadcaster_id);
  const json& c = **premier;
  json info = json::object();
  for (const char* cle : {"broadcaster_id", "broadcaster_login", "broadcaster_name", "broadcaster_language", "game_id",
                          "game_name", "title"})
    if (auto e = copier(info, c, cle, ""); !e.empty()) co_return erreur(objet + " invalide : " + e);
  if (auto e = copier(info, c, "delay", 0); !e.empty()) co_return erreur(objet + " invalide : " + e);
  if (auto e = copier(info, c, "tags", json::array()); !e.empty()) co_return erreur(objet + " invalide : " + e);
  co_return info;
}

asio::awaitable<Resultat> twitch_modify_channel_info(coquille::Application& app, std::string access_token,
                                                     std::string broadcaster_id, std::string titre,
                                                     std::string game_id, std::string langue,
                                                     std::vector<std::string> tags) {
  // Refuses a bad edit before any request is made. The four fields are then sent together, so an
  // empty tag list goes out as an empty list and is not left out; game_id is passed as given.
  if (auto ok = verifier_edition(titre, langue, tags); !ok) co_return erreur(ok.error());
  RequeteHelix q;
  q.methode = "PATCH";
  q.chemin = "/channels";
  q.parametres.emplace_back("broadcaster_id", broadcaster_id);
  json corps = json::object();
  corps["title"] = titre;
  corps["game_id"] = game_id;
  corps["broadcaster_language"] = langue;
  corps["tags"] = tags;
  q.corps = std::move(corps);
  auto r = co_await appeler_helix(app, "modification chaîne Twitch", std::move(access_token), std::move(q));
  if (!r) co_return erreur(r.error());
  co_return nullptr;
}

asio::awaitable<Resultat> twitch_search_categories(coquille::Application& app, std::string access_token,
                                                   std::string query) {
  // all_of is true for an empty text, so empty and blank queries both answer an empty list without
  // spending a call.
  const bool blanc = std::ranges::all_of(query, [](unsigned char c) { return std::isspace(c) != 0; });
  if (blanc) co_return json::array();
  RequeteHelix q;
  q.chemin = "/search/categories";
  q.parametres.emplace_back("query", query);
  q.parametres.emplace_back("first", std::to_string(CATEGORIES_MAX));
  auto r = co_await appeler_helix(app, "recherche catégories Twitch", std::move(access_token), std::move(q));
  if (!r) co_return erreur(r.error());
  const std::string objet = "Categorie";
  auto data = r->is_object() ? r->find("data") : r->end();
  if (!r->is_object() || data == r->end() || !data->is_array())
    co_return erreur(objet + " invalide : champ « data » absent");
  json liste = json::array();
  for (const auto& c : *data) {
    // Keeps the list within CATEGORIES_MAX even if the answer holds more than was asked for.
    if (liste.size() >= static_cast<std::size_t>(CATEGORIES_MAX)) break;
    // One malformed entry fails the whole search; it is not skipped.
    if (!c.is_object()) co_return erreur(objet + " invalide : élément non objet");
    json cat = json::object();
    for (const char* cle : {"id", "name", "box_art_url"})
      if (auto e = copier(cat, c, cle, ""); !e.empty()) co_return erreur(objet + " invalide : " + e);
    // copier has just made this a string, so get cannot fail on its type; a missing picture is ""
    // and stays so.
    cat["box_art_url"] = gabarit_box_art(cat["box_art_url"].get<std::string>());
    liste.push_back(std::move(cat));
  }
  co_return liste;
}

// Helix lists a channel under /streams only while it is live, so an empty list is a normal answer
// here. The id can be moved because no later text needs it.
asio::awaitable<Resultat> twitch_get_stream_info(coquille::Application& app, std::string access_token,
                                                 std::string broadcaster_id) {
  const std::string objet = "StreamInfo";
  auto premier = co_await lire_premier(app, "infos stream Twitch", std::move(access_token), "/streams", "user_id",
                                       std::move(broadcaster_id), objet);
  if (!premier) co_return erreur(premier.error());
  if (!*premier) co_return nullptr;  // offline
  const json& s = **premier;
  json info = json::object();
  for (const char* cle : {"id", "user_id", "user_login", "user_name", "game_id", "game_name", "type", "title",
                          "started_at", "language", "thumbnail_url"})
    if (auto e = copier(info, s, cle, ""); !e.empty()) co_return erreur(objet + " invalide : " + e);
  if (auto e = copier(info, s, "viewer_count", 0); !e.empty()) co_return erreur(objet + " invalide : " + e);
  if (auto e = copier(info, s, "tags", json::array()); !e.empty()) co_return erreur(objet + " invalide : " + e);
  co_return info;
}

}  // namespace kivo::features::twitch
