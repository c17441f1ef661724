#include "features/twitch/prechargement.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commun/encodage.h"
#include "execution/runtime.h"
#include "features/twitch/page_texte.h"

namespace kivo::features::twitch {

namespace {

using Horloge = std::chrono::steady_clock;
// One page read ahead: its answer once in, and the call that came before
// it, to wake. Nothing here belongs to the runtime: a page left in the table
// at exit outlives it harmlessly.
struct PageAvance {
  explicit PageAvance(Horloge::time_point t) : depuis(t) {}
  std::mutex verrou;
  std::optional<Ou<PageTexte>> resultat;
  std::function<void()> reveil;
  const Horloge::time_point depuis;
};

// What the pages of one list are asked with.
struct Lecture {
  std::string client_id;
  std::string action;
  std::string jeton;
  RequeteHelix requete;
  int premier = PAGE_MAX;
  FormePage forme;
};

// The reading ahead of one list: the current run (a newer one makes the
// older stop at its next page), whether it is asking, and the cursor it
// stopped at when it paused (enough pages ahead, or the budget low).
struct Chaine {
  std::uint64_t tour = 0;
  bool en_cours = false;
  std::optional<std::string> reprise;
  Horloge::time_point depuis{};
  // What the current run asks with: the same requests as the loader's calls.
  std::shared_ptr<const Lecture> lecture;
};

std::mutex VERROU;
// By list, then cursor: cle_page.
std::map<std::string, std::shared_ptr<PageAvance>> PAGES;
// By list: cle_liste.
std::map<std::string, Chaine> CHAINES;
std::uint64_t DERNIER_TOUR = 0;
// Digests of the tokens signed out in this run: nothing is read ahead for them.
std::set<std::string> REVOQUES;

// The token by its digest, then the list, its parameters and the page size:
// the same requests the loader's next calls would send.
std::string cle_liste(const std::string& jeton_cle, const RequeteHelix& q, int premier) {
  std::string k = jeton_cle + '\n' + q.chemin;
  for (const auto& [nom, valeur] : q.parametres) k += '\n' + nom + '=' + valeur;
  k += "\nfirst=" + std::to_string(premier);
  return k;
}
std::string cle_page(const std::string& liste, const std::string& apres) { return liste + "\nafter=" + apres; }

// Caller holds VERROU.
std::size_t en_attente(const std::string& liste) {
  const std::string prefixe = liste + "\nafter=";
  std::size_t n = 0;
  for (auto it = PAGES.lower_bound(prefixe); it != PAGES.end() && it->first.starts_with(prefixe); ++it) ++n;
  return n;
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
  std::erase_if(CHAINES, [&](const auto& e) {
    return !e.second.en_cours && maintenant - e.second.depuis > DUREE_PAGE_AVANCE;
  });
}

// The cursor the page at `curseur` gives, when that page is in and Twitch
// accepted it and the page after it is already asked for: the loader's call
// for the page after next is then answered by the reading ahead, not by a
// request of its own. Caller holds VERROU.
std::optional<std::string> curseur_de_la_suivante(const std::string& liste, const std::string& curseur) {
  auto it = PAGES.find(cle_page(liste, curseur));
  if (it == PAGES.end()) return std::nullopt;
  std::optional<std::string> suivant;
  {
    std::lock_guard l(it->second->verrou);
    const auto& r = it->second->resultat;
    if (r && *r && (*r)->curseur) suivant = (*r)->curseur;
  }
  if (!suivant || !PAGES.contains(cle_page(liste, *suivant))) return std::nullopt;
  return suivant;
}

void annoncer_suivante(const std::string& liste, PageTexte& page) {
  if (!page.curseur) return;
  std::lock_guard l(VERROU);
  if (auto c = curseur_de_la_suivante(liste, *page.curseur)) annoncer_curseur_de_la_suivante(page, *c);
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

void livrer(PageAvance& page, Ou<PageTexte> r) {
  std::function<void()> reveil;
  {
    std::lock_guard l(page.verrou);
    page.resultat = std::move(r);
    reveil = std::move(page.reveil);
  }
  if (reveil) reveil();
}

// Ends the run `tour` of a list, whether it still reads or paused: nothing
// is read ahead past a page Twitch's answer made unusable.
void arreter(const std::string& liste, std::uint64_t tour) {
  std::lock_guard l(VERROU);
  auto it = CHAINES.find(liste);
  if (it == CHAINES.end() || it->second.tour != tour) return;
  it->second.tour = ++DERNIER_TOUR;
  it->second.en_cours = false;
  it->second.reprise.reset();
  it->second.depuis = Horloge::now();
}

// The slot of the page at `curseur` of the list, put in the table before
// its request goes out, so that a call for it waits for that request rather
// than sending its own; null when the run pauses there instead. Caller holds
// VERROU.
std::shared_ptr<PageAvance> inscrire(Chaine& chaine, const std::string& liste, const std::string& curseur,
                                     const Lecture& lecture) {
  const auto maintenant = Horloge::now();
  purger(maintenant);
  const std::string cle = cle_page(liste, curseur);
  // A cursor already read ahead (Twitch handing one back twice): the loader decides.
  if (PAGES.contains(cle)) {
    chaine.en_cours = false;
    chaine.reprise.reset();
    chaine.depuis = maintenant;
    return nullptr;
  }
  if (en_attente(liste) >= PAGES_AVANCE_PAR_LISTE || !budget_au_dessus(lecture.jeton, MARGE_BUDGET_AVANCE)) {
    chaine.en_cours = false;
    chaine.reprise = curseur;
    chaine.depuis = maintenant;
    return nullptr;
  }
  auto page = std::make_shared<PageAvance>(maintenant);
  PAGES[cle] = page;
  return page;
}

// The run `tour` of a list's reading ahead, from `curseur` (its slot
// `page` already taken), on one thread of the blocking pool: one page at a
// time, each asked as soon as the one before it gave its cursor (no hop
// between threads in between, and the thread's one connection), until the
// list ends, a page fails, enough pages wait, the budget runs low, or a newer
// run (or a sign-out) takes its place.
void lire_en_avance(std::string liste, std::uint64_t tour, std::shared_ptr<const Lecture> lecture,
                    std::string curseur, std::shared_ptr<PageAvance> page) {
  for (;;) {
    bool remplacee = false;
    {
      std::lock_guard l(VERROU);
      auto it = CHAINES.find(liste);
      remplacee = it == CHAINES.end() || it->second.tour != tour;
    }
    if (remplacee) {
      // A slot taken but never read: a call waiting for it asks Twitch itself.
      livrer(*page, erreur(std::string("Lecture d'avance arrêtée")));
      return;
    }
    const std::optional<std::string> apres = curseur;
    std::optional<Ou<std::string>> lu;
    try {
      lu = lire_corps_page_sans_attente(lecture->client_id, lecture->action, lecture->jeton, lecture->requete,
                                        lecture->premier, apres);
    } catch (const std::exception& e) {
      // Nothing escapes into the pool, and a call waiting for this page hears of it.
      lu = Ou<std::string>(erreur("Erreur " + lecture->action + " : " + e.what()));
    }
    std::optional<std::string> suivant;
    std::shared_ptr<PageAvance> prochaine;
    if (!lu) {
      // Budget spent meanwhile: this page is the loader's to ask, after the reset.
      livrer(*page, erreur(std::string(RATE_LIMITE)));
    } else if (!*lu) {
      livrer(*page, erreur(lu->error()));
    } else {
      std::string corps = std::move(**lu);
      suivant = curseur_de_page(corps);
      // The next slot is taken before this page can be served: the loader's
      // call that takes this page then finds the reading going on past it
      // rather than starting a run of its own.
      if (suivant) {
        std::lock_guard l(VERROU);
        auto it = CHAINES.find(liste);
        if (it != CHAINES.end() && it->second.tour == tour) prochaine = inscrire(it->second, liste, *suivant, *lecture);
      }
      // The page becomes its reply text on another thread while the next one
      // is asked: a page refused then stops the run after it.
      asio::post(execution::pool_bloquant(), [page, liste, tour, lecture, corps = std::move(corps)] {
        auto r = [&]() -> Ou<PageTexte> {
          try {
            return page_en_texte(corps, lecture->forme, lecture->action);
          } catch (const std::exception& e) {
            return erreur("Erreur " + lecture->action + " : " + e.what());
          }
        }();
        const bool refusee = !r;
        livrer(*page, std::move(r));
        if (refusee) arreter(liste, tour);
      });
    }
    if (!suivant) {
      std::lock_guard l(VERROU);
      if (auto it = CHAINES.find(liste); it != CHAINES.end() && it->second.tour == tour) {
        it->second.en_cours = false;
        it->second.reprise.reset();
        it->second.depuis = Horloge::now();
      }
      return;
    }
    // Paused there (enough pages wait, or the budget is low), or replaced.
    if (!prochaine) return;
    curseur = std::move(*suivant);
    page = std::move(prochaine);
  }
}

// After the loader got a page whose next cursor is `suivant`: a run that
// paused ahead of it goes on; if nothing is read ahead from there (the first
// page, or the loader asked a page itself), a new run starts at `suivant`.
void poursuivre(const std::string& liste, const std::string& jeton_cle, std::shared_ptr<const Lecture> lecture,
                const std::string& suivant) {
  std::string depart;
  std::uint64_t tour = 0;
  std::shared_ptr<PageAvance> premiere;
  {
    std::lock_guard l(VERROU);
    if (REVOQUES.contains(jeton_cle)) return;
    const auto maintenant = Horloge::now();
    purger(maintenant);
    auto& chaine = CHAINES[liste];
    if (PAGES.contains(cle_page(liste, suivant))) {
      if (chaine.en_cours || !chaine.reprise) return;
      depart = std::move(*chaine.reprise);
    } else {
      depart = suivant;
    }
    chaine.reprise.reset();
    chaine.en_cours = true;
    chaine.depuis = maintenant;
    chaine.tour = tour = ++DERNIER_TOUR;
    chaine.lecture = lecture;
    // The first slot is taken here, before the thread starts: the loader's
    // call may well come first.
    premiere = inscrire(chaine, liste, depart, *lecture);
    if (!premiere) return;
  }
  asio::post(execution::pool_bloquant(), [liste, tour, lecture = std::move(lecture), depart = std::move(depart),
                                          premiere = std::move(premiere)] {
    lire_en_avance(liste, tour, lecture, depart, premiere);
  });
}

// The answer of a page read ahead, waiting for it if still under way.
asio::awaitable<Ou<PageTexte>> attendre(std::shared_ptr<PageAvance> page) {
  {
    // Nearly always in by the time the loader asks: no trip through the executor then.
    std::unique_lock l(page->verrou);
    if (page->resultat) {
      Ou<PageTexte> r = std::move(*page->resultat);
      l.unlock();
      co_return r;
    }
  }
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

asio::awaitable<Ou<PageTexte>> lire_page_suivie(coquille::Application& app, std::string action, std::string jeton,
                                                RequeteHelix requete, int premier, std::optional<std::string> apres,
                                                FormePage forme) {
  const std::string jeton_cle = encodage::sha256_hex(jeton);
  const std::string liste = cle_liste(jeton_cle, requete, premier);
  auto lecture = std::make_shared<Lecture>();
  lecture->client_id = identifiant_client(app);
  lecture->action = action;
  lecture->jeton = jeton;
  lecture->requete = requete;
  lecture->premier = premier;
  lecture->forme = std::move(forme);

  std::optional<Ou<PageTexte>> lu;
  if (apres && !apres->empty()) {
    if (auto avance = prendre(cle_page(liste, *apres))) {
      auto r = co_await attendre(std::move(avance));
      // Refused or unreadable: this call asks Twitch itself, same cursor.
      if (r) lu = std::move(r);
    }
  }
  if (!lu) {
    auto c = lecture->client_id;
    auto f = lecture->forme;
    lu = co_await lire_page_texte(std::move(c), std::move(action), std::move(jeton), std::move(requete), premier,
                                  std::move(apres), std::move(f));
  }
  if (*lu && (*lu)->curseur) {
    poursuivre(liste, jeton_cle, std::move(lecture), *(*lu)->curseur);
    annoncer_suivante(liste, **lu);
  }
  co_return std::move(*lu);
}

std::optional<PageTexte> page_suivie_prete(const std::string& jeton, const RequeteHelix& requete, int premier,
                                           const std::optional<std::string>& apres) {
  if (jeton.empty() || !apres || apres->empty()) return std::nullopt;
  const std::string jeton_cle = encodage::sha256_hex(jeton);
  const std::string liste = cle_liste(jeton_cle, requete, premier);
  std::optional<PageTexte> page;
  std::shared_ptr<const Lecture> lecture;
  {
    std::lock_guard l(VERROU);
    purger(Horloge::now());
    auto it = PAGES.find(cle_page(liste, *apres));
    if (it == PAGES.end()) return std::nullopt;
    {
      std::lock_guard lp(it->second->verrou);
      // Under way, or refused: the usual call waits for it or asks again.
      if (!it->second->resultat || !*it->second->resultat) return std::nullopt;
      page = std::move(**it->second->resultat);
    }
    PAGES.erase(it);
    if (auto c = CHAINES.find(liste); c != CHAINES.end()) lecture = c->second.lecture;
  }
  if (page->curseur && lecture) poursuivre(liste, jeton_cle, std::move(lecture), *page->curseur);
  annoncer_suivante(liste, *page);
  return page;
}

void oublier_pages_avance(const std::string& jeton) {
  const std::string prefixe = encodage::sha256_hex(jeton) + '\n';
  std::lock_guard l(VERROU);
  REVOQUES.insert(encodage::sha256_hex(jeton));
  std::erase_if(PAGES, [&](const auto& e) { return e.first.starts_with(prefixe); });
  std::erase_if(CHAINES, [&](const auto& e) { return e.first.starts_with(prefixe); });
}

void oublier_pages_avance() {
  std::lock_guard l(VERROU);
  PAGES.clear();
  CHAINES.clear();
  REVOQUES.clear();
}

}  // namespace kivo::features::twitch
