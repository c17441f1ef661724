/*
 * Reads and updates profiles and uploads an avatar picture over the service's HTTP routes.
 * Fetching and updating both expect a reply wrapped in a "profile" member, which one helper
 * unwraps and validates through lire_profil. The upload decodes its Base64 input first, sends the
 * bytes as a form part, and returns just the picture's URL from the reply.
 */
#include "features/reseau_social/profil.h"

#include "commun/encodage.h"
#include "features/reseau_social/client_reseau.h"
#include "features/reseau_social/enregistrements.h"

namespace kivo::features::reseau_social {

namespace {

// The member "profile" of the reply, read as a user.
Resultat profil_de(const json& v, std::string_view manquante) {
  // The contains test must come before the lookup: operator[] on a const json has undefined
  // behaviour when the key is missing.
  if (!v.is_object() || !v.contains("profile")) return erreur(std::string(manquante));
  auto p = lire_profil(v["profile"]);
  if (!p) return erreur("Profil invalide : " + p.error());
  return std::move(*p);
}

}  // namespace

asio::awaitable<Resultat> kivo_profil(std::string apiBase, std::string token, std::optional<std::string> userId) {
  std::string url = apiBase + "/profile";
  // The id is encoded because a character such as & or # would otherwise end the parameter early.
  // Without an id the request carries no query at all.
  if (userId) url += "?u=" + urlencode(*userId);
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("GET", std::move(url));
  auto v = co_await reponse_json(client, std::move(envoi), "Erreur profil", "Réponse profil invalide");
  if (!v) co_return v;
  co_return profil_de(*v, "Réponse profil manquante");
}

asio::awaitable<Resultat> kivo_maj_profil(std::string apiBase, std::string token, std::optional<std::string> bio,
                                          std::optional<std::string> couleurAccent, std::optional<bool> visible) {
  json corps = json::object();
  // Only the fields that were given enter the body, so an absent one is distinct from an empty
  // one: a bio of "" is sent as {"bio": ""}, while no bio leaves the key out.
  if (bio) corps["bio"] = *bio;
  if (couleurAccent) corps["couleurAccent"] = *couleurAccent;
  if (visible) corps["visible"] = *visible;
  const ClientReseau client = client_avec_token(token);
  Envoi envoi = requete("PUT", apiBase + "/profile", std::move(corps));
  auto v = co_await reponse_json(client, std::move(envoi), "Erreur maj profil", "Réponse maj profil invalide");
  if (!v) co_return v;
  co_return profil_de(*v, "Réponse maj profil manquante");
}

asio::awaitable<Resultat> kivo_upload_avatar(std::string apiBase, std::string token, std::string base64Data) {
  // The decoder's text already reads "Base64 invalide : …".
  auto octets = encodage::base64_decoder(base64Data);
  if (!octets) co_return erreur(octets.error().texte());
  Envoi envoi = requete("POST", apiBase + "/avatar");
  // The picture travels as a part named "file", not as a JSON body; the decoded bytes are moved,
  // so octets must not be read after this.
  envoi.parties.push_back({"file", std::move(*octets), std::string("avatar.jpg"), "image/jpeg"});
  const ClientReseau client = client_avec_token(token);
  auto v = co_await reponse_json(client, std::move(envoi), "Erreur upload avatar",
                                 "Réponse avatar invalide");
  if (!v) co_return v;
  if (!v->is_object()) co_return erreur("avatarUrl manquant dans la réponse");
  auto it = v->find("avatarUrl");
  // A URL of another JSON type is treated like a missing one: {"avatarUrl": null} gives the same
  // error as {}.
  if (it == v->end() || !it->is_string()) co_return erreur("avatarUrl manquant dans la réponse");
  co_return *it;
}

}  // namespace kivo::features::reseau_social
