#include "features/securite/securite.h"

#include <exception>
#include <memory>
#include <mutex>

#include <libsecret/secret.h>
#include <spdlog/spdlog.h>

#include "commun/encodage.h"
#include "execution/runtime.h"

namespace kivo::features::securite {

namespace {

// Entries are identified by two attributes, service and account, under the
// generic schema that other Secret Service clients also understand.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Two overlapping first calls must not both generate a password: the vault
// written with the first would be unreadable with the second.
std::mutex verrou_entrees;

struct ErreurG {
  GError* e = nullptr;
  ~ErreurG() {
    if (e != nullptr) g_error_free(e);
  }
  std::string texte() const { return e != nullptr && e->message != nullptr ? e->message : "erreur inconnue"; }
};

struct LibererObjet {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using RefG = std::unique_ptr<T, LibererObjet>;

struct LibererTable {
  void operator()(GHashTable* t) const {
    if (t != nullptr) g_hash_table_unref(t);
  }
};
struct LibererListe {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct LibererValeur {
  void operator()(SecretValue* v) const {
    if (v != nullptr) secret_value_unref(v);
  }
};

// The attribute table points into the caller's strings; they outlive it.
std::unique_ptr<GHashTable, LibererTable> attributs(const std::string& service, const std::string& compte) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(compte.c_str()));
  return std::unique_ptr<GHashTable, LibererTable>(t);
}

struct EchecOuverture {
  bool absent = false;
  std::string texte;
};

// No session bus at all, or nobody on it owns the Secret Service name and
// none can be started for it: there is no store, so it holds no entry.
bool service_absent(const GError* e) {
  return e != nullptr && e->domain == G_DBUS_ERROR &&
         (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// A fresh connection to the store for each request: nothing is kept between
// calls, and a store that went away is noticed on the next one.
std::expected<RefG<SecretService>, EchecOuverture> ouvrir_service() {
  {
    ErreurG err;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
    if (bus == nullptr) return std::unexpected(EchecOuverture{true, err.texte()});
    g_object_unref(bus);
  }
  ErreurG err;
  SecretService* s = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
  if (s == nullptr) return std::unexpected(EchecOuverture{service_absent(err.e), err.texte()});
  return RefG<SecretService>(s);
}

// Every item of the entry, locked ones included (the search never prompts).
Ou<std::unique_ptr<GList, LibererListe>> chercher(SecretService* s, const std::string& service,
                                                  const std::string& compte) {
  auto attrs = attributs(service, compte);
  ErreurG err;
  GList* items = secret_service_search_sync(s, schema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &err.e);
  if (err.e != nullptr) {
    g_list_free_full(items, g_object_unref);
    return erreur(err.texte());
  }
  return std::unique_ptr<GList, LibererListe>(items);
}

// Length in characters, as the log line gives it (bytes when not UTF-8).
long nb_caracteres(const ChaineSecrete& c) {
  const char* d = c.vue().data();
  const auto n = static_cast<gssize>(c.taille());
  if (c.vide() || !g_utf8_validate(d, n, nullptr)) return static_cast<long>(c.taille());
  return g_utf8_strlen(d, n);
}

Ou<void> verifier_entree(const std::string& service, const std::string& compte) {
  if (service.empty() || compte.empty()) return erreur("service ou compte vide");
  return {};
}

}  // namespace

std::string base64_encode(std::span<const unsigned char> octets) {
  return encodage::base64_encoder(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));
}

Ou<ChaineSecrete> obtenir_cle_coffre_bloquant(const std::string& service, const std::string& compte) {
  if (auto v = verifier_entree(service, compte); !v) return erreur("Keyring : création entrée échouée : " + v.error());
  const auto lecture = [](const std::string& cause) { return erreur("Keyring : lecture clé échouée : " + cause); };

  std::lock_guard garde(verrou_entrees);
  auto svc = ouvrir_service();
  if (!svc) return lecture(svc.error().texte);
  auto items = chercher(svc->get(), service, compte);
  if (!items) return lecture(items.error());

  if (items->get() != nullptr) {
    auto* item = static_cast<SecretItem*>(items->get()->data);
    if (secret_item_get_locked(item)) return lecture("le trousseau est verrouillé");
    ErreurG err;
    if (!secret_item_load_secret_sync(item, nullptr, &err.e)) return lecture(err.texte());
    std::unique_ptr<SecretValue, LibererValeur> valeur(secret_item_get_secret(item));
    if (!valeur) return lecture("secret absent de l'entrée");
    gsize taille = 0;
    const gchar* octets = secret_value_get(valeur.get(), &taille);
    ChaineSecrete cle(std::string_view(octets, taille));
    spdlog::info("[Sécurité] Clé du coffre lue depuis le Credential Manager ({}, {} chars)", compte,
                 nb_caracteres(cle));
    return cle;
  }

  // No such entry. Generate only where it can be stored: a locked default
  // collection may well hold the entry we could not see.
  {
    ErreurG err;
    RefG<SecretCollection> collection(
        secret_collection_for_alias_sync(svc->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err.e));
    if (err.e != nullptr) return lecture(err.texte());
    if (collection && secret_collection_get_locked(collection.get())) return lecture("le trousseau est verrouillé");
  }

  std::string brut = encodage::octets_aleatoires(32);
  ChaineSecrete cle(encodage::base64_encoder(brut));
  effacer_chaine(brut);

  auto attrs = attributs(service, compte);
  std::unique_ptr<SecretValue, LibererValeur> valeur(
      secret_value_new(cle.vue().data(), static_cast<gssize>(cle.taille()), "text/plain"));
  const std::string libelle = "KIVO Dashboard — " + service + " (" + compte + ")";
  ErreurG err;
  if (!secret_service_store_sync(svc->get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, libelle.c_str(),
                                 valeur.get(), nullptr, &err.e))
    return erreur("Keyring : sauvegarde clé échouée : " + err.texte());
  spdlog::info("[Sécurité] Clé du coffre générée et enregistrée dans le Credential Manager ({}, {} chars)", compte,
               nb_caracteres(cle));
  return cle;
}

SuppressionCle supprimer_cle_coffre_bloquant(const std::string& service, const std::string& compte) {
  const auto echec = [](const std::string& cause, GenreEchecTrousseau genre = GenreEchecTrousseau::refus) {
    return std::unexpected(EchecTrousseau{genre, "Keyring : suppression clé échouée : " + cause});
  };
  if (auto v = verifier_entree(service, compte); !v)
    return std::unexpected(EchecTrousseau{GenreEchecTrousseau::refus, "Keyring : création entrée échouée : " + v.error()});

  std::lock_guard garde(verrou_entrees);
  auto svc = ouvrir_service();
  if (!svc)
    return echec(svc.error().texte, svc.error().absent ? GenreEchecTrousseau::absent : GenreEchecTrousseau::refus);
  auto items = chercher(svc->get(), service, compte);
  if (!items) return echec(items.error());
  if (items->get() == nullptr) return {};

  for (GList* l = items->get(); l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) return echec("le trousseau est verrouillé");
    ErreurG err;
    if (!secret_item_delete_sync(item, nullptr, &err.e)) return echec(err.texte());
  }
  spdlog::info("[Sécurité] Clé du coffre supprimée du Credential Manager ({})", compte);
  return {};
}

asio::awaitable<Ou<ChaineSecrete>> obtenir_cle_coffre(std::string service, std::string compte) {
  // Named, not a temporary inside co_await (see execution::en_bloquant).
  auto travail = [service = std::move(service), compte = std::move(compte)] {
    return obtenir_cle_coffre_bloquant(service, compte);
  };
  try {
    co_return co_await execution::en_bloquant(std::move(travail));
  } catch (const std::exception& e) {
    co_return erreur(std::string("Keyring : thread échoué : ") + e.what());
  }
}

asio::awaitable<SuppressionCle> supprimer_cle_coffre(std::string service, std::string compte) {
  auto travail = [service = std::move(service), compte = std::move(compte)] {
    return supprimer_cle_coffre_bloquant(service, compte);
  };
  try {
    co_return co_await execution::en_bloquant(std::move(travail));
  } catch (const std::exception& e) {
    EchecTrousseau echec;
    echec.texte = std::string("Keyring : thread échoué : ") + e.what();
    co_return std::unexpected(std::move(echec));
  }
}

}  // namespace kivo::features::securite
