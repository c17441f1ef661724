/*
 * Turns the profile commands into OBS requests and passes any error text back unchanged. Listing
 * decodes OBS's answer, while the three changes share sur_profil, which ignores the answer's
 * content.
 */
#include "features/profils/profils.h"

#include "obs/client.h"
#include "obs/sorties.h"

namespace kivo::features::profils {

namespace {
// `requete` is the OBS request type; the profile name is its only field. Success gives null.
asio::awaitable<Resultat> sur_profil(obs::ObsClient& obs, std::string requete, std::string nom_profil) {
  json donnees = {{"profileName", std::move(nom_profil)}};
  auto r = co_await obs.envoyer_requete(std::move(requete), std::move(donnees));
  if (!r) co_return erreur(r.error());
  co_return nullptr;
}
}  // namespace

asio::awaitable<Resultat> obs_lister_profils(obs::ObsClient& obs) {
  auto r = co_await obs.envoyer_requete(std::string("GetProfileList"));
  if (!r) co_return erreur(r.error());
  // Two failures are possible: the request itself, tested above, and an answer that does not have
  // the expected shape.
  auto s = obs::lire_reponse("GetProfileList", *r, obs::lire_reponse_profils);
  if (!s) co_return erreur(s.error());
  co_return obs::vers_json(obs::ListeProfils{std::move(s->profiles), std::move(s->currentProfileName)});
}

asio::awaitable<Resultat> obs_changer_profil(obs::ObsClient& obs, std::string nom_profil) {
  co_return co_await sur_profil(obs, std::string("SetCurrentProfile"), std::move(nom_profil));
}
asio::awaitable<Resultat> obs_creer_profil(obs::ObsClient& obs, std::string nom_profil) {
  co_return co_await sur_profil(obs, std::string("CreateProfile"), std::move(nom_profil));
}
asio::awaitable<Resultat> obs_supprimer_profil(obs::ObsClient& obs, std::string nom_profil) {
  co_return co_await sur_profil(obs, std::string("RemoveProfile"), std::move(nom_profil));
}

}  // namespace kivo::features::profils
