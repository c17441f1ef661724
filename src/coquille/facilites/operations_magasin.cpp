/*
 * Serves a page's requests on key-value stores, each call naming its store file. Every operation
 * but "sauvegarder" runs and replies on the calling thread through operation; a save is posted to
 * the blocking pool and replies from there. The set of stores is captured by reference and must
 * outlive the facility.
 */
#include <boost/asio/post.hpp>

#include "coquille/facilites/standard.h"
#include "execution/runtime.h"

namespace kivo::coquille {

namespace {

Resultat operation(Magasins& magasins, const AppelFacilite& a) {
  auto fichier = a.arg<std::string>("fichier");
  if (!fichier) return erreur(fichier.error());
  auto m = magasins.ouvrir(*fichier);
  if (!m) return erreur(m.error());
  Magasin& magasin = **m;
  const std::string& op = a.operation;

  // Opening already happened above, as it does for every operation, so only success is left to
  // report.
  if (op == "ouvrir") return nullptr;
  if (op == "lire" || op == "contient" || op == "supprimer" || op == "ecrire") {
    auto cle = a.arg<std::string>("cle");
    if (!cle) return erreur(cle.error());
    if (op == "lire") {
      // {} for an absent key, {"valeur": null} for a key holding null.
      auto v = magasin.lire(*cle);
      return v ? json{{"valeur", std::move(*v)}} : json::object();
    }
    if (op == "contient") return magasin.contient(*cle);
    if (op == "supprimer") return magasin.supprimer(*cle);
    auto valeur = a.arg<json>("valeur");
    if (!valeur) return erreur(valeur.error());
    magasin.ecrire(*cle, std::move(*valeur));
    return nullptr;
  }
  if (op == "vider" || op == "reinitialiser") {
    // No defaults are configured, so a reset is a clear.
    magasin.vider();
    return nullptr;
  }
  if (op == "cles") return magasin.cles();
  if (op == "taille") return magasin.taille();
  if (op == "valeurs" || op == "entrees") {
    json sortie = json::array();
    // Kept in a named local because items() refers to the object it walks and would dangle over a
    // temporary.
    const json contenu = magasin.contenu();
    for (const auto& [k, v] : contenu.items()) {
      // For {"a": 1}, "valeurs" gives [1] and "entrees" gives [["a", 1]].
      if (op == "valeurs") sortie.push_back(v);
      else sortie.push_back(json::array({k, v}));
    }
    return sortie;
  }
  if (op == "recharger") {
    if (auto c = magasin.charger(); !c) return erreur(c.error());
    return nullptr;
  }
  return erreur(a.texte_operation_inconnue());
}

}  // namespace

Facilite facilite_magasin(Magasins& magasins) {
  return [&magasins](AppelFacilite a) {
    if (a.operation != "sauvegarder") {
      a.repondre(operation(magasins, a));
      return;
    }
    auto fichier = a.arg<std::string>("fichier");
    if (!fichier) return a.repondre(erreur(fichier.error()));
    // Opened before posting, so a failure is answered at once and the task carries its own handle
    // to the store.
    auto m = magasins.ouvrir(*fichier);
    if (!m) return a.repondre(erreur(m.error()));
    // fsync takes its time: off the main loop. The store orders its saves.
    boost::asio::post(execution::pool_bloquant(), [m = std::move(*m), repondre = std::move(a.repondre)] {
      auto r = m->sauvegarder();
      repondre(r ? Resultat(nullptr) : Resultat(erreur(r.error())));
    });
  };
}

}  // namespace kivo::coquille
