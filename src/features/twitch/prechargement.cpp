#include "features/twitch/prechargement.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commun/encodage.h"
#include "features/twitch/pagination.h"

namespace kivo::features::twitch {

namespace {

using Horloge = std::chrono::steady_clock;
// One page read ahead: its answer once in, and the call that came before
// it, to wake. Nothing here belongs to the runtime: a page left in the table
// at exit outlives it harmlessly.
struct PageAvance {
  explicit PageAvance(Horloge::time_point t) : depuis(t) {}
  std::mutex verrou;
  std::optional<Ou<Page>> resultat;
  std::function<void()> reveil;
  const Horloge::time_point depuis;
};

std::mutex VERROU;
std::map<std::string, std::shared_ptr<PageAvance>> PAGES;
// Digests of the tokens signed out in this run: nothing is read ahead for them.
std::set<std::string> REVOQUES;

// The token by its digest, then the list, its parameters, the page size and
// the cursor: the same request the loader's next call would send.
std::string cle_page(const std::string& jeton_cle, const RequeteHelix& q, int premier, const std::string& apres) {
  std::string k = jeton_cle + '\n' + q.chemin;
  for (const auto& [nom, valeur] : q.parametres) k += '\n' + nom + '=' + valeur;
  k += "\nfirst=" + std::to_string(premier) + "\nafter=" + apres;
  return k;
}

// Caller holds VERROU.
void purger(Horloge::time_point maintenant) {
  std::erase_if(PAGES, [&](const auto& e) { return maintenant - e.second->depuis > DUREE_PAGE_AVANCE; });
  while (PAGES.size() >= PAGES_AVANCE_MAX) {
    auto plus_vieille = PAGES.begin();
    for (auto it = PAGES.begin(); it != PAGES.end(); ++it)
      if (it->second->depuis < plus_vieille->second->depuis) plus_vieille = it;
    PAGES.erase(plus_vieille);
  }
}

std::shared_ptr<PageAvance> prendre(const std::string& cle) {
  std::lock_guard l(VERROU);
  purger(Horloge::now());
  auto it = PAGES.find(cle);
  if (it == PAGES.end()) return nullptr;
  auto p = std::move(it->second);
  PAGES.erase(it);
  return p;
}

asio::awaitable<void> lire_en_avance(std::shared_ptr<PageAvance> page, std::string client_id, std::string action,
                                     std::string jeton, RequeteHelix requete, int premier, std::string apres) {
  std::optional<std::string> curseur = std::move(apres);
  auto r = co_await lire_page(std::move(client_id), std::move(action), std::move(jeton), std::move(requete), premier,
                              std::move(curseur));
  std::function<void()> reveil;
  {
    std::lock_guard l(page->verrou);
    page->resultat = std::move(r);
    reveil = std::move(page->reveil);
  }
  if (reveil) reveil();
}

// The answer of a page read ahead, waiting for it if still under way.
asio::awaitable<Ou<Page>> attendre(std::shared_ptr<PageAvance> page) {
  auto inscrire = [page](auto suite) {
    using Suite = decltype(suite);
    auto s = std::make_shared<Suite>(std::move(suite));
    auto reprendre = [s] {
      auto ex = asio::get_associated_executor(*s);
      asio::post(ex, std::move(*s));
    };
    std::unique_lock l(page->verrou);
    if (page->resultat) {
      l.unlock();
      return reprendre();
    }
    page->reveil = std::move(reprendre);
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(inscrire), asio::use_awaitable);
  std::lock_guard l(page->verrou);
  co_return std::move(*page->resultat);
}

}  // namespace

asio::awaitable<Ou<Page>> lire_page_suivie(coquille::Application& app, std::string action, std::string jeton,
                                           RequeteHelix requete, int premier, std::optional<std::string> apres) {
  const std::string jeton_cle = encodage::sha256_hex(jeton);
  const std::string client = identifiant_client(app);
  std::optional<Ou<Page>> lu;
  if (apres && !apres->empty()) {
    if (auto avance = prendre(cle_page(jeton_cle, requete, premier, *apres))) {
      auto r = co_await attendre(std::move(avance));
      // Refused or unreadable: this call asks Twitch itself, same cursor.
      if (r) lu = std::move(r);
    }
  }
  if (!lu) {
    auto q = requete;
    auto c = client;
    auto a = action;
    auto j = jeton;
    lu = co_await lire_page(std::move(c), std::move(a), std::move(j), std::move(q), premier, apres);
  }
  if (!*lu || !(*lu)->curseur) co_return std::move(*lu);

  // The next page, read ahead with this page's cursor.
  auto executeur = co_await asio::this_coro::executor;
  const std::string suivant = *(*lu)->curseur;
  const std::string cle = cle_page(jeton_cle, requete, premier, suivant);
  auto page = std::make_shared<PageAvance>(Horloge::now());
  {
    std::lock_guard l(VERROU);
    if (REVOQUES.contains(jeton_cle)) co_return std::move(*lu);
    purger(Horloge::now());
    PAGES[cle] = page;
  }
  auto travail = lire_en_avance(std::move(page), client, std::move(action), std::move(jeton), std::move(requete),
                                premier, suivant);
  asio::co_spawn(executeur, std::move(travail), asio::detached);
  co_return std::move(*lu);
}

void oublier_pages_avance(const std::string& jeton) {
  const std::string cle = encodage::sha256_hex(jeton);
  std::lock_guard l(VERROU);
  REVOQUES.insert(cle);
  std::erase_if(PAGES, [&](const auto& e) { return e.first.starts_with(cle + '\n'); });
}

void oublier_pages_avance() {
  std::lock_guard l(VERROU);
  PAGES.clear();
  REVOQUES.clear();
}

}  // namespace kivo::features::twitch
