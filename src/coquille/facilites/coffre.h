#pragma once
// The vault facility of the pages ("coquille:coffre.<operation>"): one open
// vault per process, the snapshot and salt files fixed at registration.
//
//   initialiser            {motDePasse}            opens the snapshot (or an empty vault)
//   chargerClient          {client}                a client of the snapshot
//   creerClient            {client}                a new client (an existing one keeps its records)
//   lireEnregistrement     {client, cle}           -> the bytes in standard Base64, or null
//   ecrireEnregistrement   {client, cle, valeur}   valeur: the bytes in standard Base64
//   supprimerEnregistrement {client, cle}          -> true when a record was removed
//   sauvegarder            {}                      writes salt (when new) and snapshot atomically
//
// Every operation runs on the blocking pool (the key derivation takes a good
// part of a second). A password is never logged.
#include <filesystem>

#include "coquille/facilites/facilites.h"

namespace kivo::coquille {

Facilite facilite_coffre(std::filesystem::path fichier_coffre, std::filesystem::path fichier_sel);

// Forgets the open vault, its key and records wiped, without saving: the
// resets call it before they delete the files, so that no later save of
// this process writes the old content back.
void fermer_coffre_ouvert();

}  // namespace kivo::coquille
