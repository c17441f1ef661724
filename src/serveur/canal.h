#pragma once
// The fan-out channel behind /etat and /costream: a bounded ring of the last
// messages, written once as JSON text and shared by every subscriber, plus
// the slots a page gets replayed when it connects.
//
// A publication never waits for a subscriber: each subscriber only keeps a
// cursor into the ring and is woken through its own callback. A subscriber
// that falls more than the ring's capacity behind skips the oldest messages
// (and is told how many), the others are not affected.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commun/json_strict.h"
#include "commun/resultat.h"

namespace kivo::serveur {

// One value on its way to the pages.
struct Message {
  std::uint64_t sequence = 0;  // position in its channel, without gaps
  std::string texte;           // compact JSON, written once for every subscriber
  json valeur;
};
using MessagePartage = std::shared_ptr<const Message>;

// A process-wide arrival number: pushes numbered earlier are older. Every
// publication that does not bring its own number takes one when it arrives.
std::uint64_t numero_arrivee();

// The compact JSON text of a value; invalid UTF-8 is replaced, never thrown.
using json_strict::texte_json;

struct Publication {
  json valeur;
  std::optional<std::size_t> emplacement;  // keep it for the replay of new subscribers
  std::optional<std::size_t> genre;        // newest wins among pushes of this kind
  std::uint64_t numero = 0;                // arrival number; 0: numbered on arrival here
};

class Canal {
 public:
  static constexpr std::size_t CAPACITE = 64;

  // `emplacements`: the initial value of each slot; `genres`: how many kinds
  // of publication are ordered by their arrival number.
  Canal(std::vector<json> emplacements, std::size_t genres, std::size_t capacite = CAPACITE);

  // Publishes to every subscriber, keeping the value in its slot. Returns
  // false, and changes nothing, when a newer publication of the same kind
  // has already gone out.
  bool publier(Publication p);
  // What `publier` decides about a publication of kind `genre` numbered
  // `numero`, taken as sent without sending anything: false when a newer
  // one of that kind has already gone out.
  bool noter(std::size_t genre, std::uint64_t numero);

  using Reveil = std::function<void()>;
  using Liste = std::vector<std::shared_ptr<const Reveil>>;

  struct Abonnement {
    std::uint64_t id = 0;
    std::uint64_t curseur = 0;             // the last sequence already covered by `rejeu`
    std::vector<MessagePartage> rejeu;     // the slots, in slot order
  };
  // `reveiller` is called every time something is published after the
  // subscription, on the publishing thread and outside the channel's lock:
  // it must only hand work over.
  Abonnement abonner(std::function<void()> reveiller);
  void desabonner(std::uint64_t id);

  struct Lot {
    std::vector<MessagePartage> messages;  // in order
    std::uint64_t perdus = 0;              // skipped because the subscriber lagged
  };
  // The messages after `curseur`, at most `max` of them.
  Lot lire(std::uint64_t curseur, std::size_t max = CAPACITE) const;

  json valeur(std::size_t emplacement) const;
  std::size_t abonnes() const;
  // Subscriptions ever made: a change tells that a page came since.
  std::uint64_t abonnements_faits() const;

 private:
  mutable std::mutex verrou_;
  const std::size_t capacite_;
  std::uint64_t sequence_ = 0;
  std::deque<MessagePartage> anneau_;
  std::vector<MessagePartage> emplacements_;
  std::vector<std::uint64_t> derniers_;  // per kind, the newest arrival number published
  std::uint64_t prochain_id_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<const Reveil>> abonnes_;
  std::shared_ptr<const Liste> liste_ = std::make_shared<Liste>();  // rebuilt on (un)subscription

  void reconstruire_liste();
};

}  // namespace kivo::serveur
