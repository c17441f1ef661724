/*
 * Reads Helix lists through nlohmann trees and cuts records down to chosen fields. lire_page sends
 * one request and splits the answer into records, cursor and remaining fields; lire_liste_complete
 * repeats it, feeding each cursor into the next request until a page gives none. The whole-list
 * read returns every record or an error, never a partial list.
 */
#include "features/twitch/pagination.h"

#include <algorithm>
#include <set>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kivo::features::twitch {

Ou<json> extraire_champs(const json& source, Champs champs,
                         const std::string& objet) {
  if (!source.is_object()) return erreur(objet + " invalide : objet attendu");
  json r = json::object();
  for (const auto& [cle, defaut] : champs) {
    auto it = source.find(cle);
    if (it == source.end() || it->is_null()) {
      r[cle] = defaut;
      continue;
    }
    // nlohmann types a parsed 42 as unsigned and a literal 0 as signed, so comparing types alone
    // would refuse ordinary counts.
    const bool nombre = defaut.is_number() && it->is_number();
    if (it->type() != defaut.type() && !nombre)
      return erreur(objet + " invalide : champ « " + cle + " » mal typé");
    r[cle] = *it;
  }
  return r;
}

// The first bad element fails the whole list.
Ou<json> extraire_liste(const json& liste, Champs champs,
                        const std::string& objet) {
  json r = json::array();
  for (const auto& e : liste) {
    auto x = extraire_champs(e, champs, objet);
    if (!x) return erreur(x.error());
    r.push_back(std::move(*x));
  }
  return r;
}

int taille_page(std::optional<std::int64_t> first) {
  if (!first) return PAGE_MAX;
  // Clamped before narrowing to int: 0 gives 1, 250 gives 100, and 4294967301 gives 100 rather
  // than wrapping to 5.
  return static_cast<int>(std::clamp<std::int64_t>(*first, 1, PAGE_MAX));
}

asio::awaitable<Ou<Page>> lire_page(coquille::Application& app, std::string action, std::string jeton,
                                    RequeteHelix requete, int premier, std::optional<std::string> apres) {
  std::string client = identifiant_client(app);
  co_return co_await lire_page(std::move(client), std::move(action), std::move(jeton), std::move(requete), premier,
                               std::move(apres));
}

asio::awaitable<Ou<Page>> lire_page(std::string client_id, std::string action, std::string jeton,
                                    RequeteHelix requete, int premier, std::optional<std::string> apres) {
  requete.parametres.emplace_back("first", std::to_string(premier));
  if (apres && !apres->empty()) requete.parametres.emplace_back("after", *apres);
  auto r = co_await appeler_helix(std::move(client_id), action, std::move(jeton), std::move(requete));
  if (!r) co_return erreur(r.error());
  auto invalide = [&](const std::string& pourquoi) { return erreur("Réponse " + action + " invalide : " + pourquoi); };
  if (!r->is_object()) co_return invalide("objet attendu");
  auto data = r->find("data");
  if (data == r->end() || !data->is_array()) co_return invalide("champ « data » absent");
  for (const auto& e : *data)
    if (!e.is_object()) co_return invalide("élément de « data » non objet");
  Page page;
  page.donnees = std::move(*data);
  if (auto pag = r->find("pagination"); pag != r->end() && pag->is_object()) {
    // A missing, empty or non-text cursor leaves page.curseur unset, which lire_liste_complete
    // takes as the end of the list.
    if (auto c = pag->find("cursor"); c != pag->end() && c->is_string() && !c->get_ref<const std::string&>().empty())
      page.curseur = c->get<std::string>();
  }
  // The records were moved out above, so their emptied key is dropped before the rest becomes
  // `corps`.
  r->erase("data");
  page.corps = std::move(*r);
  co_return page;
}

asio::awaitable<Ou<json>> lire_liste_complete(coquille::Application& app, std::string action, std::string jeton,
                                              RequeteHelix requete) {
  json tout = json::array();
  std::set<std::string> vus;
  std::optional<std::string> curseur;
  int reprises = 0;
  // Counted in the body, not here, so that waiting for the budget does not use up a page.
  for (int pages = 0; pages < PAGES_MAX;) {
    // `requete` is passed by copy, so "first" and "after" do not pile up from one page to the
    // next.
    auto p = co_await lire_page(app, action, jeton, requete, PAGE_MAX, curseur);
    // `reprises` covers the whole list, not one page: after five waits, the next spent budget is
    // returned as an error.
    if (!p && p.error().texte() == RATE_LIMITE && reprises < REPRISES_BUDGET_MAX) {
      // Out of budget: wait for the reset, then ask the same page again.
      ++reprises;
      // A reset due in 2 s waits 2.1 s; one already due waits 500 ms, and one 90 s away is cut to
      // 65 s.
      auto attente = std::clamp(delai_avant_reset(jeton) + std::chrono::milliseconds(100),
                                std::chrono::milliseconds(500), std::chrono::milliseconds(65000));
      asio::steady_timer minuteur(co_await asio::this_coro::executor, attente);
      co_await minuteur.async_wait(asio::use_awaitable);
      continue;
    }
    if (!p) co_return erreur(p.error());
    ++pages;
    for (auto& e : p->donnees) tout.push_back(std::move(e));
    if (!p->curseur) co_return tout;
    // With cursors A, B, A, the third page ends the read here instead of asking for the page after
    // A again.
    if (!vus.insert(*p->curseur).second)
      co_return erreur("Pagination " + action + " invalide : curseur répété");
    curseur = std::move(p->curseur);
  }
  // Reached when PAGES_MAX pages have each given a new cursor.
  co_return erreur("Pagination " + action + " invalide : liste sans fin");
}

}  // namespace kivo::features::twitch
