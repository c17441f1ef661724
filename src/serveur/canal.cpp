/*
 * Publishes JSON values to subscribers that read at their own pace. publier orders a value by its
 * arrival number, stores it in the ring and perhaps in a slot, then wakes the subscribers; each
 * one comes back through lire with its cursor. One mutex guards the ring, slots and subscriptions,
 * while serialisation and wake-up calls run outside it.
 */
#include "serveur/canal.h"

#include <atomic>

namespace kivo::serveur {

// Starts at 1, which leaves 0 free to mean "not numbered yet". Relaxed order is enough: the
// counter protects no other data.
std::uint64_t numero_arrivee() {
  static std::atomic<std::uint64_t> compteur{0};
  return compteur.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {
MessagePartage message(std::uint64_t sequence, json valeur) {
  auto m = std::make_shared<Message>();
  m->sequence = sequence;
  m->texte = texte_json(valeur);
  m->valeur = std::move(valeur);
  return m;
}
}  // namespace

Canal::Canal(std::vector<json> emplacements, std::size_t genres, std::size_t capacite)
    : capacite_(capacite == 0 ? 1 : capacite), derniers_(genres, 0) {
  for (auto& v : emplacements) emplacements_.push_back(message(0, std::move(v)));
}

bool Canal::noter(std::size_t genre, std::uint64_t numero) {
  if (numero == 0) numero = numero_arrivee();
  std::lock_guard l(verrou_);
  if (genre >= derniers_.size()) return true;
  // An equal number is refused as well: after 7, both 5 and 7 are turned down, while 9 passes even
  // if 8 never came.
  if (numero <= derniers_[genre]) return false;
  derniers_[genre] = numero;
  return true;
}

bool Canal::publier(Publication p) {
  // Numbered before the text is written, so that a large value that is slow to serialise keeps its
  // place in the arrival order.
  if (p.numero == 0) p.numero = numero_arrivee();
  // The text is written outside the lock: it is the only costly step.
  auto m = std::make_shared<Message>();
  m->texte = texte_json(p.valeur);
  m->valeur = std::move(p.valeur);

  std::shared_ptr<const Liste> a_reveiller;
  {
    std::lock_guard l(verrou_);
    if (p.genre && *p.genre < derniers_.size()) {
      auto& dernier = derniers_[*p.genre];
      if (p.numero <= dernier) return false;
      dernier = p.numero;
    }
    // Taken after the refusal above and under the lock, so a refused publication leaves no gap;
    // lire computes ring indexes from this.
    m->sequence = ++sequence_;
    MessagePartage partage = std::move(m);
    if (p.emplacement && *p.emplacement < emplacements_.size()) emplacements_[*p.emplacement] = partage;
    anneau_.push_back(std::move(partage));
    while (anneau_.size() > capacite_) anneau_.pop_front();
    if (liste_->empty()) return true;
    // Only the pointer is copied: a list is replaced, not modified, once it is in liste_. A
    // callback may therefore still run just after its desabonner.
    a_reveiller = liste_;
  }
  for (const auto& r : *a_reveiller) (*r)();
  return true;
}

// Call with verrou_ held, after each change to abonnes_.
void Canal::reconstruire_liste() {
  auto liste = std::make_shared<Liste>();
  liste->reserve(abonnes_.size());
  for (const auto& [id, r] : abonnes_) liste->push_back(r);
  liste_ = std::move(liste);
}

Canal::Abonnement Canal::abonner(std::function<void()> reveiller) {
  std::lock_guard l(verrou_);
  Abonnement a;
  a.id = prochain_id_++;
  // Cursor and slots are taken under the same lock, so a message published meanwhile is either
  // covered by the replay or read later, not missed between the two.
  a.curseur = sequence_;
  a.rejeu = emplacements_;
  abonnes_.emplace(a.id, std::make_shared<const Reveil>(std::move(reveiller)));
  reconstruire_liste();
  return a;
}

void Canal::desabonner(std::uint64_t id) {
  std::shared_ptr<const Reveil> ancien;  // destroyed outside the lock
  std::shared_ptr<const Liste> ancienne;
  std::lock_guard l(verrou_);
  if (auto it = abonnes_.find(id); it != abonnes_.end()) {
    ancien = std::move(it->second);
    abonnes_.erase(it);
    ancienne = std::move(liste_);
    reconstruire_liste();
  }
}

Canal::Lot Canal::lire(std::uint64_t curseur, std::size_t max) const {
  Lot lot;
  std::lock_guard l(verrou_);
  if (anneau_.empty() || curseur >= sequence_) return lot;
  const std::uint64_t premier = anneau_.front()->sequence;
  // With 64 messages kept and sequence_ at 100, the ring starts at 37. A cursor at 30 has lost 31
  // to 36, so perdus is 6 and reading resumes at index 0.
  if (curseur + 1 < premier) {
    lot.perdus = premier - 1 - curseur;
    curseur = premier - 1;
  }
  for (std::size_t i = static_cast<std::size_t>(curseur + 1 - premier); i < anneau_.size() && lot.messages.size() < max;
       ++i)
    lot.messages.push_back(anneau_[i]);
  return lot;
}

json Canal::valeur(std::size_t emplacement) const {
  std::lock_guard l(verrou_);
  if (emplacement >= emplacements_.size()) return nullptr;
  return emplacements_[emplacement]->valeur;
}

std::size_t Canal::abonnes() const {
  std::lock_guard l(verrou_);
  return abonnes_.size();
}

std::uint64_t Canal::abonnements_faits() const {
  std::lock_guard l(verrou_);
  // Ids start at 1 and are not reused, so the next one also counts the subscriptions made.
  return prochain_id_ - 1;
}

}  // namespace kivo::serveur
