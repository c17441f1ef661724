#pragma once
// Profile pictures of the chat's authors: the cache the line handler reads,
// and the task that asks Helix's /users for the ids it has not seen yet, in
// rounds of at most 100 ids, and tells the pages ("chat:avatar").
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commun/chaine_secrete.h"
#include "commun/resultat.h"
#include "coquille/application.h"
#include "features/chat/boite.h"
#include "features/chat/reglages.h"

namespace kivo::features::chat {

inline constexpr std::size_t IDS_PAR_REQUETE = 100;

// User id -> image address. Lives as long as the client, across sessions.
class CacheAvatars {
 public:
  bool contient(const std::string& id) const;
  std::optional<std::string> lire(const std::string& id) const;
  void ecrire(const std::string& id, std::string url);
  std::size_t taille() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::string, std::less<>> urls_;
};

struct AvatarRecupere {
  std::string user_id;
  std::string avatar_url;
};

// One Helix /users request for at most 100 ids.
asio::awaitable<Ou<std::vector<AvatarRecupere>>> appel_helix_users(coquille::Application& app, std::string jeton,
                                                                    std::vector<std::string> ids,
                                                                    std::chrono::milliseconds delai);
// The `data` of a /users answer: pairs whose id and image are both non-empty.
Ou<std::vector<AvatarRecupere>> lire_reponse_users(const json& corps);

class TacheAvatars : public std::enable_shared_from_this<TacheAvatars> {
 public:
  static std::shared_ptr<TacheAvatars> lancer(coquille::Application& app, ChaineSecrete jeton,
                                              std::shared_ptr<CacheAvatars> cache, const ReglagesChat& reglages);
  TacheAvatars(coquille::Application& app, ChaineSecrete jeton, std::shared_ptr<CacheAvatars> cache,
               const ReglagesChat& reglages);

  // From the line handler: an author whose picture is not known yet.
  void demander(std::string user_id);
  // Ends the task at its next wait, or when the request under way returns
  // (its answer is then dropped); does not wait for that request.
  void arreter();

 private:
  asio::awaitable<void> executer();
  asio::awaitable<void> tour(std::vector<std::string> ids);
  // False when the token was refused for good.
  asio::awaitable<Ou<std::vector<AvatarRecupere>>> demander_tranche(const std::vector<std::string>& ids);

  coquille::Application& app_;
  ChaineSecrete jeton_;
  std::shared_ptr<CacheAvatars> cache_;
  ReglagesChat reglages_;
  Brin brin_;
  std::shared_ptr<Boite<std::string>> ids_;
  std::atomic<bool> arret_{false};

  // Strand only.
  std::set<std::string> en_attente_;
  bool jeton_relu_ = false;
  bool jeton_refuse_ = false;
  std::chrono::milliseconds attente_echec_{0};
  Instant prochain_tour_{};
};

}  // namespace kivo::features::chat
