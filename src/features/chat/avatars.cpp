/*
 * Collects user ids from a mailbox, fetches their image addresses from Helix in batches, then
 * stores each one and announces it. executer runs on the strand and moves ids into a pending set;
 * at each tick it may hand that set to tour, which cuts it into slices for demander_tranche. The
 * pending set, token flags and back-off belong to that coroutine alone, while the cache has its
 * own mutex and the stop flag is atomic. A failed slice returns to the pending set unless the
 * token was refused, which ends requests for this task.
 */
#include "features/chat/avatars.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <spdlog/spdlog.h>

#include "execution/runtime.h"
#include "features/chat/lignes_irc.h"
#include "features/twitch/appel_twitch.h"

namespace kivo::features::chat {

bool CacheAvatars::contient(const std::string& id) const {
  std::lock_guard l(m_);
  return urls_.contains(id);
}

std::optional<std::string> CacheAvatars::lire(const std::string& id) const {
  std::lock_guard l(m_);
  auto it = urls_.find(id);
  if (it == urls_.end()) return std::nullopt;
  // Returned as a copy, since another thread may replace the entry once the lock is released.
  return it->second;
}

void CacheAvatars::ecrire(const std::string& id, std::string url) {
  std::lock_guard l(m_);
  urls_.insert_or_assign(id, std::move(url));
}

std::size_t CacheAvatars::taille() const {
  std::lock_guard l(m_);
  return urls_.size();
}

Ou<std::vector<AvatarRecupere>> lire_reponse_users(const json& corps) {
  // A missing list is an error, but an empty one is a success with no pairs.
  if (!corps.is_object() || !corps.contains("data") || !corps["data"].is_array())
    return erreur("Helix /users : champ data absent");
  std::vector<AvatarRecupere> paires;
  // A missing or non-string field becomes an empty string, which the test below then drops.
  auto chaine = [](const json& o, const char* cle) {
    auto it = o.find(cle);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string{};
  };
  for (const auto& u : corps["data"]) {
    if (!u.is_object()) continue;
    AvatarRecupere a{chaine(u, "id"), chaine(u, "profile_image_url")};
    if (!a.user_id.empty() && !a.avatar_url.empty()) paires.push_back(std::move(a));
  }
  return paires;
}

asio::awaitable<Ou<std::vector<AvatarRecupere>>> appel_helix_users(coquille::Application& app, std::string jeton,
                                                                    std::vector<std::string> ids,
                                                                    std::chrono::milliseconds delai) {
  twitch::RequeteHelix q;
  q.chemin = "/users";
  // One `id` parameter per user, with the same key repeated.
  for (auto& id : ids) q.parametres.emplace_back("id", std::move(id));
  q.delai = delai;
  std::string action = "Helix /users";
  auto r = co_await twitch::appeler_helix(app, std::move(action), std::move(jeton), std::move(q));
  if (!r) co_return erreur(r.error());
  co_return lire_reponse_users(*r);
}

std::shared_ptr<TacheAvatars> TacheAvatars::lancer(coquille::Application& app, ChaineSecrete jeton,
                                                   std::shared_ptr<CacheAvatars> cache, const ReglagesChat& reglages) {
  auto t = std::make_shared<TacheAvatars>(app, std::move(jeton), std::move(cache), reglages);
  // Both lambdas hold t, so the task outlives its owner's pointer until the coroutine ends.
  // Closing the box then makes later posts fail instead of piling up unread.
  lancer_tache(t->brin_, [t]() { return t->executer(); }, "Tâche avatars arrêtée", [t](bool) { t->ids_->fermer(); });
  return t;
}

TacheAvatars::TacheAvatars(coquille::Application& app, ChaineSecrete jeton, std::shared_ptr<CacheAvatars> cache,
                           const ReglagesChat& reglages)
    : app_(app),
      jeton_(std::move(jeton)),
      cache_(std::move(cache)),
      reglages_(reglages),
      brin_(asio::make_strand(execution::runtime())),
      ids_(std::make_shared<Boite<std::string>>(brin_)) {}

void TacheAvatars::demander(std::string user_id) {
  if (!user_id.empty()) ids_->poster(std::move(user_id));
}

// The flag is set before the wake-up, so the reader sees it when it checks its state again.
void TacheAvatars::arreter() {
  arret_ = true;
  ids_->fermer();
  ids_->reveiller();
}

asio::awaitable<void> TacheAvatars::executer() {
  auto prochain_tick = std::chrono::steady_clock::now();
  auto interrompu = [this] { return arret_.load(); };
  while (!arret_) {
    // Waiting values are returned even when the tick is past, so the box is emptied before a round
    // can start.
    auto id = co_await ids_->prendre(prochain_tick, interrompu);
    if (arret_) break;
    if (id) {
      // Known and failed-for-good ids are never asked again.
      if (!jeton_refuse_ && !id->empty() && !cache_->contient(*id)) en_attente_.insert(std::move(*id));
      continue;
    }
    const auto maintenant = std::chrono::steady_clock::now();
    prochain_tick = maintenant + reglages_.periode_avatars;
    // During a back-off the ticks go on and ids keep gathering, but no round starts.
    if (en_attente_.empty() || jeton_refuse_ || maintenant < prochain_tour_) continue;
    // The set has already merged repeats, so an author of ten messages is asked for once. It is
    // cleared before the await because tour puts back what failed.
    std::vector<std::string> ids(en_attente_.begin(), en_attente_.end());
    en_attente_.clear();
    co_await tour(std::move(ids));
  }
}

asio::awaitable<Ou<std::vector<AvatarRecupere>>> TacheAvatars::demander_tranche(const std::vector<std::string>& ids) {
  std::string jeton(jeton_.vue());
  auto r = co_await appel_helix_users(app_, std::move(jeton), ids, reglages_.delai_requete_avatars);
  // The token is read again at most once in the task's life; any other error, or a second refusal,
  // goes straight to tour.
  if (r || r.error().genre != Genre::reconnexion_requise || jeton_relu_ || arret_) co_return r;
  // The token may have been refreshed by the sign-in since the connect.
  jeton_relu_ = true;
  auto tokens = co_await reglages_.lire_tokens(app_);
  // If no tokens can be read, the first refusal is returned and tour treats it as final.
  if (!tokens || arret_) co_return r;
  jeton_ = std::move(tokens->access_token);
  std::string nouveau(jeton_.vue());
  co_return co_await appel_helix_users(app_, std::move(nouveau), ids, reglages_.delai_requete_avatars);
}

asio::awaitable<void> TacheAvatars::tour(std::vector<std::string> ids) {
  // 250 ids give slices of 100, 100 and 50.
  for (std::size_t debut = 0; debut < ids.size(); debut += IDS_PAR_REQUETE) {
    if (arret_) co_return;
    const auto fin = std::min(ids.size(), debut + IDS_PAR_REQUETE);
    std::vector<std::string> tranche(ids.begin() + static_cast<std::ptrdiff_t>(debut),
                                     ids.begin() + static_cast<std::ptrdiff_t>(fin));
    auto r = co_await demander_tranche(tranche);
    if (arret_) co_return;
    if (r) {
      // One good slice resets the back-off, so the next failure starts again from the minimum
      // wait.
      attente_echec_ = std::chrono::milliseconds(0);
      // Ids that Helix leaves out of its answer are neither cached nor put back; they are asked
      // for again if demander receives them again.
      for (auto& a : *r) {
        // Stored before the event goes out, so whoever reacts to it can already find the address
        // in the cache.
        cache_->ecrire(a.user_id, a.avatar_url);
        json charge = {{"plateforme", "twitch"}, {"user_id", a.user_id}, {"avatar_url", a.avatar_url}};
        app_.emettre(EVENEMENT_AVATAR, charge);
      }
      continue;
    }
    if (r.error().genre == Genre::reconnexion_requise) {
      // Refused with the token read again too: nothing more until the next connect.
      jeton_refuse_ = true;
      en_attente_.clear();
      spdlog::warn("[Chat/Twitch] Avatars indisponibles : token refusé — reconnectez-vous à Twitch");
      co_return;
    }
    spdlog::warn("[Chat/Twitch] Récupération avatars échouée : {}", r.error().texte());
    // Not cached: this slice and the rest of the round go back to the
    // pending set and are asked again after a wait that grows.
    en_attente_.insert(ids.begin() + static_cast<std::ptrdiff_t>(debut), ids.end());
    // Doubles up to the cap: a minimum of 2 s and a maximum of 10 s would give 2, 4, 8, 10, 10.
    attente_echec_ = attente_echec_.count() == 0
                         ? reglages_.attente_echec_avatars_min
                         : std::min(attente_echec_ * 2, reglages_.attente_echec_avatars_max);
    prochain_tour_ = std::chrono::steady_clock::now() + attente_echec_;
    co_return;
  }
}

}  // namespace kivo::features::chat
