/*
 * Turns the body of a Helix list answer into reply text: parse into an arena, check each record
 * against the form's defaults, move the listed fields across, serialize. The cursor is written
 * first and its end offset kept, so a further cursor can be spliced into the finished text without
 * parsing it again. The coroutine both sends the request and converts the answer. The blocking
 * variant returns the body unconverted, so its caller can take the cursor at once and convert on
 * another thread.
 */
#include "features/twitch/page_texte.h"

#include <cstdint>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>

#include "commun/json_strict_vite.h"

namespace kivo::features::twitch {

namespace bj = boost::json;

namespace {

// The default of a field, in the fast tree's terms (the defaults are texts,
// booleans and numbers).
bj::value defaut_vite(const json& d) {
  if (d.is_string()) return bj::value(bj::string_view(d.get_ref<const std::string&>()));
  if (d.is_boolean()) return bj::value(d.get<bool>());
  // nlohmann counts unsigned numbers as integers too, so this test comes first to keep values
  // above the int64 range intact.
  if (d.is_number_unsigned()) return bj::value(d.get<std::uint64_t>());
  if (d.is_number_integer()) return bj::value(d.get<std::int64_t>());
  if (d.is_number_float()) return bj::value(d.get<double>());
  return bj::value(nullptr);
}

// Boost.JSON gives int64, uint64 and double separate kinds, so numbers match as a group: a default
// of 0 accepts 3.5, while a text default refuses 42.
bool meme_genre(const bj::value& v, const bj::value& defaut) {
  return (v.is_number() && defaut.is_number()) || v.kind() == defaut.kind();
}

// Twitch's integer fields as nlohmann's is_number_integer would read them.
std::int64_t entier(const bj::object& o, const char* cle) {
  const auto* v = o.if_contains(cle);
  if (v == nullptr) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  return 0;
}

// pagination.cursor when it is a non-empty text.
std::optional<std::string> curseur_suivant(const bj::object& racine) {
  if (auto* pag = racine.if_contains("pagination"); pag != nullptr && pag->is_object()) {
    if (auto* c = pag->get_object().if_contains("cursor"); c != nullptr && c->is_string() && !c->get_string().empty())
      return std::string(c->get_string());
  }
  return std::nullopt;
}

}  // namespace

// Reads the root and its pagination but not "data", so a cursor found here is no proof that
// page_en_texte accepts the body. The result is a copy and outlives the arena.
std::optional<std::string> curseur_de_page(std::string_view corps) {
  bj::monotonic_resource memoire;
  auto doc = json_strict::analyser_vite(corps, 64, &memoire);
  if (!doc || !doc->is_object()) return std::nullopt;
  return curseur_suivant(doc->get_object());
}

Ou<PageTexte> page_en_texte(std::string_view corps, const FormePage& forme, const std::string& action) {
  auto invalide = [&](const std::string& pourquoi) { return erreur("Réponse " + action + " invalide : " + pourquoi); };
  if (corps.empty()) return invalide("objet attendu");
  // The tree, the records and the reply live only in here: one arena for them all.
  bj::monotonic_resource memoire;
  auto doc = json_strict::analyser_vite(corps, 64, &memoire);
  if (!doc) return erreur(action + " invalide : " + doc.error());
  if (!doc->is_object()) return invalide("objet attendu");
  auto& racine = doc->get_object();
  auto* data = racine.if_contains("data");
  if (data == nullptr || !data->is_array()) return invalide("champ « data » absent");
  // Checked for the whole list up front: the loop below calls get_object on each element without
  // testing it.
  for (const auto& e : data->get_array())
    if (!e.is_object()) return invalide("élément de « data » non objet");

  // Boost.JSON moves a value without copying only between equal storages, so what is built below
  // shares the document's.
  const bj::storage_ptr arene = doc->storage();
  std::vector<bj::value> defauts;
  defauts.reserve(forme.champs.size());
  for (const auto& [_, d] : forme.champs) defauts.emplace_back(defaut_vite(d), arene);
  // Each record keeps its listed fields only, a missing or null one taking
  // its default; one of another type is an error naming it.
  bj::array records(arene);
  records.reserve(data->get_array().size());
  for (auto& e : data->get_array()) {
    auto& source = e.get_object();
    bj::object r(arene);
    r.reserve(forme.champs.size());
    for (std::size_t i = 0; i < forme.champs.size(); ++i) {
      const char* cle = forme.champs[i].first;
      auto* v = source.if_contains(cle);
      if (v == nullptr || v->is_null()) {
        // Copied, not moved: later records need the same default.
        r.emplace(cle, defauts[i]);
        continue;
      }
      if (!meme_genre(*v, defauts[i])) return erreur(forme.objet + " invalide : champ « " + cle + " » mal typé");
      r.emplace(cle, std::move(*v));
    }
    records.emplace_back(std::move(r));
  }

  PageTexte page;
  page.curseur = curseur_suivant(racine);
  // The cursor leads the reply: the page reads it off the head and asks the
  // next page before it parses the records.
  bj::object reponse(arene);
  if (page.curseur)
    reponse.emplace("cursor", bj::string_view(*page.curseur));
  else
    reponse.emplace("cursor", nullptr);
  for (const char* cle : forme.entiers) reponse.emplace(cle, entier(racine, cle));
  reponse.emplace("data", std::move(records));
  page.texte = bj::serialize(reponse);
  // The head {"cursor": is 10 characters; a cursor abc serializes to 5 with its quotes, so the
  // offset is 15, and null gives 14. The serialized length counts because escaping can lengthen
  // the text.
  page.fin_curseur = std::string_view(R"({"cursor":)").size() +
                     (page.curseur ? bj::serialize(bj::string_view(*page.curseur)).size() : 4);
  return page;
}

// Needs a page from page_en_texte: its offset falls just before a comma, as "data" always follows
// the cursor, so the inserted field keeps the object well formed. The offset stays put, so a
// second call would write the key twice.
void annoncer_curseur_de_la_suivante(PageTexte& page, std::string_view curseur) {
  std::string champ = ",\"" + std::string(CLE_CURSEUR_DE_LA_SUIVANTE) + "\":" + bj::serialize(bj::string_view(curseur));
  page.texte.insert(page.fin_curseur, champ);
}

namespace {
void demander_page(RequeteHelix& requete, int premier, const std::optional<std::string>& apres) {
  requete.parametres.emplace_back("first", std::to_string(premier));
  if (apres && !apres->empty()) requete.parametres.emplace_back("after", *apres);
}
}  // namespace

asio::awaitable<Ou<PageTexte>> lire_page_texte(std::string client_id, std::string action, std::string jeton,
                                               RequeteHelix requete, int premier, std::optional<std::string> apres,
                                               FormePage forme) {
  demander_page(requete, premier, apres);
  // `action` is passed without a move because the conversion below still names it in its errors.
  auto corps = co_await appeler_helix_texte(std::move(client_id), action, std::move(jeton), std::move(requete));
  if (!corps) co_return erreur(corps.error());
  co_return page_en_texte(*corps, forme, action);
}

std::optional<Ou<std::string>> lire_corps_page_sans_attente(std::string client_id, const std::string& action,
                                                            const std::string& jeton, RequeteHelix requete,
                                                            int premier, const std::optional<std::string>& apres) {
  // Added to this call's own copy, so the caller can reuse its request for the next page.
  demander_page(requete, premier, apres);
  return appeler_helix_texte_sans_attente(std::move(client_id), action, jeton, std::move(requete));
}

}  // namespace kivo::features::twitch
