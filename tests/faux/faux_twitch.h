#pragma once
// A fake Twitch over HTTPS on 127.0.0.1: OAuth (device, token, validate,
// revoke) and Helix (channels, search/categories, streams, followers,
// subscriptions, bits leaderboard, moderators, VIPs, bans, users, clips) in
// Twitch's documented JSON, checking Client-Id, the Bearer token and the
// scopes. Controls approve codes, expire or revoke tokens, grant fewer
// scopes, set the rate budget, make every answer fail in a chosen way, size
// the follower list and its pages, and make one page fail or repeat its
// cursor.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "faux/certificat_test.h"
#include "faux/serveur_http.h"

namespace kivo::faux {

enum class PanneTwitch { aucune, erreur_500, trop_de_requetes, dechets, enorme, silence };

class FauxTwitch {
 public:
  // Starts the server (throws std::runtime_error when it cannot).
  FauxTwitch();
  ~FauxTwitch();

  // The JSON endpoints file aiming the dashboard at this fake, and its CA.
  const std::filesystem::path& fichier_points_acces() const;
  const std::filesystem::path& fichier_ca() const;
  std::string url(std::string_view chemin = "/") const;
  // In-process tests: puts the endpoints and the CA in force.
  void appliquer() const;

  // Controls.
  void approuver();                                 // every pending code, as the user would
  void expirer_codes();
  void ralentir();                                  // the next poll answers slow_down
  void expirer_tokens();                            // every access token refused (refresh still works)
  void revoquer_tokens();                           // access and refresh tokens forgotten
  void accorder_scopes(std::vector<std::string> s); // granted at the next approval
  void budget(long restant, long reset_epoch);      // Helix rate budget
  // Twitch's bucket refilled: `limite` points again every `secondes` (0: never).
  void fenetre_budget(long limite, int secondes);
  void panne(PanneTwitch p);                        // every route answers that way
  void en_direct(bool live, long viewers = 42);
  void intervalle(int secondes);
  // Community: `n` followers "viewer_0001"… (newest first), Helix pages cut
  // to at most `taille` records, a follower who leaves.
  void followers(int n);
  void taille_page_max(int taille);
  void retirer_follower(const std::string& user_id);
  // The page at this index (0 = first) of the route answers 500 (-1: none).
  void page_en_echec(const std::string& chemin, int index);
  // Pages of the route after the first hand back the cursor they were asked with.
  void curseur_repete(const std::string& chemin, bool oui);
  // The bits leaderboard's total (Twitch counts users there).
  void classement_bits(nlohmann::json data);

  // Community state as the fake holds it now.
  nlohmann::json moderateurs() const;
  nlohmann::json vips() const;
  nlohmann::json bannis() const;

  // What happened.
  std::vector<RequeteRecue> requetes() const;
  int nombre(std::string_view methode, std::string_view chemin) const;
  nlohmann::json chaine() const;
  // Every token and code it ever issued (to look for them in files and logs).
  std::vector<std::string> secrets() const;
  // The most recently issued access / refresh token.
  std::string dernier_access() const;
  std::string dernier_refresh() const;

  static constexpr const char* CLIENT_ID = "q7d2mzv0cw4tn8yrj1hxk5bp3fa6el";
  static constexpr const char* LOGIN = "streamer_test";
  static constexpr const char* USER_ID = "141981764";
  // A streamer with clips, found by login.
  static constexpr const char* AMIE_LOGIN = "amie_streameuse";
  static constexpr const char* AMIE_ID = "700100";

 private:
  struct Etat;
  std::shared_ptr<Etat> etat_;
  CertificatTest certificat_;
  std::unique_ptr<ServeurHttpFaux> serveur_;
  std::filesystem::path fichier_;
};

}  // namespace kivo::faux
