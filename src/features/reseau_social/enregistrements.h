#pragma once
// The service's records as the page receives them: the sign-in answer, a
// user, a friend request. Each is read from a JSON object (or an array of
// its fields in order), typed field by field, and written back with only its
// own fields, in order, absent ones left out.
#include <string_view>

#include "commun/resultat.h"

namespace kivo::features::reseau_social {

// {ok, token?, user_id?, userId?, username?, error?} from the reply text; a
// member given twice is refused. The error is the reader's description.
Ou<json> lire_reponse_auth(std::string_view texte);
// {id, username, avatarUrl?, bio?, couleurAccent?, visible?, statut?, lastSeen?, createdAt?, friendshipId?}
Ou<json> lire_profil(const json& v);
// {id, fromUserId?, fromUsername?, fromAvatar?, fromCouleur?, toUserId?, toUsername?, toAvatar?, createdAt?}
Ou<json> lire_demande(const json& v);

}  // namespace kivo::features::reseau_social
