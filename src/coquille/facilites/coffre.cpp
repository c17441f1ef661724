/*
 * Serves the vault operations requested through the facility interface. Each call is posted to the
 * blocking pool, runs under one mutex against a single process-wide vault, and replies from the
 * pool thread. "initialiser" must succeed first; until then, and again after fermer_coffre_ouvert,
 * the other operations answer that the vault is not open. Record values cross the interface as
 * Base64 text.
 */
#include "coquille/facilites/coffre.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>

#include "commun/chaine_secrete.h"
#include "commun/encodage.h"
#include "coquille/facilites/coffre_format.h"
#include "execution/runtime.h"

namespace kivo::coquille {

namespace fs = std::filesystem;

namespace {

// The process's one open vault. Its calls come from pool threads: the mutex
// orders them.
struct CoffreOuvert {
  std::mutex verrou;
  std::optional<coffre::Coffre> coffre;
};

// Allocated once and never deleted, so a pool thread still running during process exit cannot meet
// a destroyed mutex.
CoffreOuvert& ouvert() {
  static CoffreOuvert* c = new CoffreOuvert();
  return *c;
}

constexpr const char* TEXTE_NON_OUVERT = "Coffre non ouvert : ouvrez-le d'abord avec son mot de passe";

// Gives the argument, or an error when it is missing, of the wrong type or empty.
Ou<std::string> nom_non_vide(const AppelFacilite& a, const char* cle) {
  auto v = a.arg<std::string>(cle);
  if (!v) return v;
  if (v->empty()) return erreur(a.texte_argument(cle, "texte vide"));
  return v;
}

Resultat initialiser(const AppelFacilite& a, const fs::path& fichier, const fs::path& sel) {
  auto mot = a.arg<std::string>("motDePasse");
  if (!mot) return erreur(mot.error());
  ChaineSecrete mot_de_passe(std::move(*mot));
  if (mot_de_passe.vide()) return erreur(a.texte_argument("motDePasse", "texte vide"));

  auto& o = ouvert();
  std::lock_guard l(o.verrou);
  if (o.coffre) {
    // Already open for this run: the same password reaches it again (with
    // its unsaved changes); another one is refused and changes nothing.
    if (o.coffre->meme_mot_de_passe(mot_de_passe.vue())) return nullptr;
    return erreur("Coffre déjà ouvert avec un autre mot de passe");
  }
  auto c = coffre::Coffre::ouvrir(fichier, sel, mot_de_passe.vue());
  if (!c) return erreur(c.error());
  // Stored only after a successful opening: a failed attempt leaves the vault closed and can
  // simply be tried again.
  o.coffre.emplace(std::move(*c));
  return nullptr;
}

Resultat operation(const AppelFacilite& a) {
  auto& o = ouvert();
  const std::string& op = a.operation;
  // Checked before the lock and the open test, so an unknown name gets its own error even with the
  // vault closed. It also lets the end of this function treat whatever remains as
  // ecrireEnregistrement; a new operation must be added here too.
  if (op != "chargerClient" && op != "creerClient" && op != "lireEnregistrement" && op != "ecrireEnregistrement" &&
      op != "supprimerEnregistrement" && op != "sauvegarder")
    return erreur(a.texte_operation_inconnue());

  // Held until the function returns, saving included, so the reference to the vault below cannot
  // be invalidated by a concurrent close.
  std::lock_guard l(o.verrou);
  if (!o.coffre) return erreur(TEXTE_NON_OUVERT);
  auto& c = *o.coffre;
  if (op == "sauvegarder") {
    if (auto r = c.sauvegarder(); !r) return erreur(r.error());
    return nullptr;
  }

  auto client = nom_non_vide(a, "client");
  if (!client) return erreur(client.error());
  if (op == "chargerClient") {
    if (auto r = c.charger_client(*client); !r) return erreur(r.error());
    return nullptr;
  }
  if (op == "creerClient") {
    c.creer_client(*client);
    return nullptr;
  }

  auto cle = nom_non_vide(a, "cle");
  if (!cle) return erreur(cle.error());
  if (op == "lireEnregistrement") {
    auto v = c.lire(*client, *cle);
    if (!v) return erreur(v.error());
    // An absent record is a normal answer, null, rather than an error.
    if (!*v) return nullptr;
    const auto octets = (*v)->octets();
    // Records are arbitrary bytes, which a JSON string cannot carry directly; bytes 01 02 03
    // become "AQID".
    return encodage::base64_encoder(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));
  }
  if (op == "supprimerEnregistrement") {
    auto r = c.supprimer(*client, *cle);
    if (!r) return erreur(r.error());
    return *r;
  }
  // ecrireEnregistrement
  auto valeur = a.arg<std::string>("valeur");
  if (!valeur) return erreur(valeur.error());
  auto octets = encodage::base64_decoder(*valeur);
  // Comes before the check so that the encoded secret is erased on the failure path as well.
  effacer_chaine(*valeur);
  if (!octets) return erreur(a.texte_argument("valeur", "Base64 invalide : " + octets.error()));
  auto r = c.inserer(*client, *cle,
                     {reinterpret_cast<const unsigned char*>(octets->data()), octets->size()});
  // inserer receives a view of this buffer, so erasing has to wait for its return, yet precede the
  // error exit.
  effacer_chaine(*octets);
  if (!r) return erreur(r.error());
  return nullptr;
}

}  // namespace

Facilite facilite_coffre(fs::path fichier_coffre, fs::path fichier_sel) {
  return [fichier_coffre = std::move(fichier_coffre), fichier_sel = std::move(fichier_sel)](AppelFacilite a) {
    // The call must outlive this function; the posted task shares ownership until it has replied.
    auto appel = std::make_shared<AppelFacilite>(std::move(a));
    boost::asio::post(execution::pool_bloquant(), [appel, fichier_coffre, fichier_sel] {
      Resultat r;
      // An exception becomes an error reply here; otherwise it would escape into the pool and the
      // caller would get no answer.
      try {
        r = appel->operation == "initialiser" ? initialiser(*appel, fichier_coffre, fichier_sel) : operation(*appel);
      } catch (const std::exception& e) {
        r = erreur("Coffre : erreur interne : " + std::string(e.what()));
      }
      // The password must not linger in the call's arguments.
      if (auto it = appel->args.find("motDePasse"); it != appel->args.end() && it->is_string())
        effacer_chaine(it->get_ref<std::string&>());
      appel->repondre(std::move(r));
    });
  };
}

void fermer_coffre_ouvert() {
  auto& o = ouvert();
  std::lock_guard l(o.verrou);
  // Waits for a running operation to finish. Does nothing when no vault is open.
  o.coffre.reset();
}

}  // namespace kivo::coquille
