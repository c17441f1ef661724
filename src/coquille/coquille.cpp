#include "coquille/coquille.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "coquille/depot.h"
#include "coquille/dossiers.h"
#include "coquille/facilites/standard.h"
#include "coquille/fenetres.h"
#include "coquille/langue_cadre.h"
#include "coquille/pont.h"
#include "coquille/schema/schema.h"
#include "execution/runtime.h"

namespace kivo::coquille {

namespace asio = boost::asio;

namespace {

// The answer to one page message. Copies of `repondre` share it; the first
// answer wins, and if every copy is dropped unanswered the page still hears
// back instead of waiting forever.
class Reponse : public std::enable_shared_from_this<Reponse> {
 public:
  // `en_texte`: the page posted JSON text and gets its answer as marked JSON text.
  Reponse(WebKitScriptMessageReply* r, JSCContext* c, bool en_texte)
      : reponse_(webkit_script_message_reply_ref(r)), contexte_(JSC_CONTEXT(g_object_ref(c))), en_texte_(en_texte) {}

  ~Reponse() {
    WebKitScriptMessageReply* r = reponse_;
    JSCContext* c = contexte_;
    if (r == nullptr) return;  // answered: released on the main loop then
    const bool donnee = donnee_.load();
    execution::vers_boucle_principale([r, c, donnee] {
      if (!donnee) webkit_script_message_reply_return_error_message(r, "Appel abandonné sans réponse");
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }

  // The `repondre` of one call posted alone.
  static std::function<void(Resultat)> simple(WebKitScriptMessageReply* r, JSCContext* c, bool en_texte) {
    auto reponse = std::make_shared<Reponse>(r, c, en_texte);
    return [reponse](Resultat res) { reponse->envoyer(std::move(res)); };
  }

  // Any thread. The value is encoded here; WebKit is touched on the main loop.
  void envoyer(Resultat r) {
    if (donnee_.exchange(true)) {
      spdlog::warn("[Coquille] Réponse donnée deux fois : la seconde est ignorée");
      return;
    }
    bool ok = false;
    bool chaine = false;
    std::string texte;
    auto type = r ? std::nullopt : pont::echec_type(r.error());
    if (r && pont::chaine_directe(*r)) {
      ok = chaine = true;
      texte = std::move(r->get_ref<std::string&>());
    } else if (r || type) {
      auto e = pont::encoder_reponse(r ? *r : *type);
      ok = e.has_value();
      texte = ok ? std::move(*e) : std::move(e.error());
      if (ok && en_texte_) texte.insert(0, pont::MARQUE_REPONSE_TEXTE);
    } else {
      texte = std::move(r.error());
    }
    execution::vers_boucle_principale([soi = shared_from_this(), ok, chaine, texte = std::move(texte)] {
      soi->transmettre(ok, chaine, texte);
      // Released here rather than by the destructor, which may run on the
      // runtime and would cost the loop a second wake-up per call.
      webkit_script_message_reply_unref(soi->reponse_);
      g_object_unref(soi->contexte_);
      soi->reponse_ = nullptr;
      soi->contexte_ = nullptr;
    });
  }

 private:
  // Main loop only.
  // `chaine`: `texte` is a string answer itself, not JSON text.
  void transmettre(bool ok, bool chaine, const std::string& texte) {
    if (ok) {
      // The encoder's text, like a direct string, is valid UTF-8 without a
      // NUL (escaped), as a JS string needs.
      JSCValue* v = en_texte_ || chaine ? jsc_value_new_string(contexte_, texte.c_str())
                                        : jsc_value_new_from_json(contexte_, texte.c_str());
      if (v != nullptr) {
        webkit_script_message_reply_return_value(reponse_, v);
        g_object_unref(v);
        return;
      }
      jsc_context_clear_exception(contexte_);
      webkit_script_message_reply_return_error_message(reponse_, "Résultat impossible à transmettre à la page");
      return;
    }
    gchar* valide = g_utf8_make_valid(texte.c_str(), static_cast<gssize>(texte.size()));
    webkit_script_message_reply_return_error_message(reponse_, valide);
    g_free(valide);
  }

  // Both null once answered (the destructor then has nothing left to do).
  WebKitScriptMessageReply* reponse_;
  JSCContext* contexte_;
  const bool en_texte_;
  std::atomic<bool> donnee_{false};
};

// An answer of a batch that missed its message's reply, on its way to the page.
struct Tardive {
  std::string label;
  std::uint64_t numero_page = 0;
  std::string jeton;
  std::string entree;
};

// One batch message from a page. Main loop only.
struct LotEnCours {
  std::string label;
  std::uint64_t numero_page = 0;  // Fenetre::numero_page() when it arrived
  std::string jeton;
  // True while the shell dispatches the batch: answers given meanwhile go
  // into the message's reply.
  bool ouvert = true;
  std::vector<std::string> pretes;
  // Where a later answer goes (the shell, if it is still there).
  std::function<void(const LotEnCours&, std::string)> tardive;
};

// The answer to one call of a batch: given once, from any thread, like Reponse.
class ReponseLot {
 public:
  static std::function<void(Resultat)> pour(std::shared_ptr<LotEnCours> lot, std::uint64_t numero) {
    auto r = std::make_shared<ReponseLot>(std::move(lot), numero);
    return [r](Resultat res) { r->envoyer(std::move(res)); };
  }

  ReponseLot(std::shared_ptr<LotEnCours> lot, std::uint64_t numero) : lot_(std::move(lot)), numero_(numero) {}
  ~ReponseLot() {
    if (!donnee_.load()) livrer(std::move(lot_), pont::entree_lot(numero_, erreur("Appel abandonné sans réponse")));
  }

  void envoyer(Resultat r) {
    if (donnee_.exchange(true)) {
      spdlog::warn("[Coquille] Réponse donnée deux fois : la seconde est ignorée");
      return;
    }
    livrer(lot_, pont::entree_lot(numero_, std::move(r)));
  }

 private:
  static void livrer(std::shared_ptr<LotEnCours> lot, std::string entree) {
    execution::vers_boucle_principale([lot = std::move(lot), entree = std::move(entree)]() mutable {
      if (lot->ouvert) lot->pretes.push_back(std::move(entree));
      else if (lot->tardive) lot->tardive(*lot, std::move(entree));
    });
  }

  std::shared_ptr<LotEnCours> lot_;
  const std::uint64_t numero_;
  std::atomic<bool> donnee_{false};
};

}  // namespace

struct Coquille::Interne final : HoteFenetre {
  Coquille& soi;
  Contexte contexte;
  Options options;
  Dossiers dossiers;
  Magasins magasins;
  PorteeFichiers portee;
  Facilites facilites;

  Preparation preparation;
  Sortie sortie;
  Gestionnaire gestionnaire;
  std::mutex verrou_gestionnaire;

  WebKitWebContext* web = nullptr;
  // The JavaScript context WebKit hands page messages in, held between
  // messages: when the last reference goes, WebKit rebuilds its wrapper (and
  // the virtual machine's) for the next message, a tenth of the main loop's
  // time under a burst of calls. Main loop only.
  JSCContext* contexte_messages = nullptr;
  // Answers of batches waiting for the next turn of the loop. Main loop only.
  std::vector<Tardive> tardives;
  guint source_tardives = 0;
  // Main loop only.
  std::map<std::string, std::unique_ptr<Fenetre>, std::less<>> fenetres;
  bool fenetres_montrees = false;
  bool boucle_lancee = false;
  bool sortie_faite = false;
  int code = 0;

  // The labels in use, readable from any thread (a window being created is in).
  mutable std::mutex verrou_labels;
  std::set<std::string, std::less<>> labels;

  // Posted work checks this before touching the shell (it may be gone).
  std::shared_ptr<Interne*> ancre = std::make_shared<Interne*>(this);

  Interne(Coquille& c, Contexte ctx, Options o)
      : soi(c),
        contexte(std::move(ctx)),
        options(std::move(o)),
        dossiers(calculer_dossiers(contexte.identifiant)),
        magasins(dossiers.donnees) {}

  ~Interne() override {
    *ancre = nullptr;
    if (source_tardives != 0) g_source_remove(source_tardives);
    fenetres.clear();
    if (contexte_messages != nullptr) g_object_unref(contexte_messages);
    if (web != nullptr) g_object_unref(web);
  }

  void garder_contexte_messages(JSCContext* ctx) {
    if (ctx == contexte_messages) return;
    if (contexte_messages != nullptr) g_object_unref(contexte_messages);
    contexte_messages = JSC_CONTEXT(g_object_ref(ctx));
  }

  void sur_boucle(std::function<void(Interne&)> f) {
    execution::vers_boucle_principale([a = ancre, f = std::move(f)] {
      if (*a != nullptr) f(**a);
    });
  }

  Fenetre* trouver(std::string_view label) {
    auto it = fenetres.find(label);
    return it == fenetres.end() ? nullptr : it->second.get();
  }

  // --- Windows ---------------------------------------------------------------

  void ouvrir(const ParametresFenetre& p) {
    {
      std::lock_guard l(verrou_labels);
      labels.insert(p.label);
    }
    auto f = Fenetre::creer(web, p, *this);
    Fenetre* brut = f.get();
    fenetres[p.label] = std::move(f);
    if (fenetres_montrees) brut->montrer();
  }

  // The window requests, on the main loop; each is done when it returns.
  Ou<void> creer(const NouvelleFenetre& n) {
    if (sortie_faite || web == nullptr) return erreur("l'application n'accepte plus de nouvelle fenêtre");
    if (n.label.empty()) return erreur("Fenêtre sans label");
    auto uri = adresse_fenetre(n.url);
    if (!uri) return erreur(uri.error());
    if (n.largeur <= 0 || n.hauteur <= 0 || n.largeur > 16384 || n.hauteur > 16384)
      return erreur("Taille de fenêtre invalide (" + std::to_string(n.largeur) + " × " + std::to_string(n.hauteur) + ")");
    if (trouver(n.label) != nullptr) return erreur("Une fenêtre « " + n.label + " » existe déjà");
    ouvrir(parametres(n, *uri));
    return {};
  }

  Ou<void> detruire(std::string_view label) {
    // Destroyed rather than asked to close: a close request is only a
    // request (ignored by a window not yet mapped), and the caller waits
    // for the window to be gone.
    if (Fenetre* f = trouver(label)) f->detruire();
    return {};
  }

  Ou<void> focaliser(std::string_view label) {
    Fenetre* f = trouver(label);
    if (f == nullptr) return erreur("Fenêtre « " + std::string(label) + " » introuvable");
    f->focaliser();
    return {};
  }

  // `requete` runs on the main loop with the shell, if it still exists then.
  template <class F>
  static asio::awaitable<Ou<void>> sur_la_boucle(std::shared_ptr<Interne*> ancre, F requete) {
    auto travail = [a = std::move(ancre), requete = std::move(requete)]() -> Ou<void> {
      if (*a == nullptr) return erreur("l'application se ferme");
      return requete(**a);
    };
    co_return co_await execution::sur_boucle_principale(std::move(travail));
  }

  void fermee(Fenetre& f) override {
    const std::string label = f.label();
    {
      std::lock_guard l(verrou_labels);
      labels.erase(label);
    }
    auto it = fenetres.find(label);
    if (it == fenetres.end() || it->second.get() != &f) return;
    auto garde = std::move(it->second);  // f lives until this returns
    fenetres.erase(it);
    spdlog::debug("[Coquille] Fenêtre « {} » fermée", label);
    if (fenetres.empty()) demander_sortie(0);
  }

  // Exit: the hook on the main loop, then the windows go and the loop ends.
  void demander_sortie(int c) {
    if (sortie_faite) return;
    sortie_faite = true;
    code = c;
    if (sortie) {
      try {
        sortie(soi);
      } catch (const std::exception& e) {
        spdlog::error("[Coquille] Exception dans le crochet de sortie : {}", e.what());
      }
    }
    fermer_tout();
  }

  void fermer_tout() {
    auto restantes = std::move(fenetres);
    fenetres.clear();
    {
      std::lock_guard l(verrou_labels);
      labels.clear();
    }
    restantes.clear();
    if (boucle_lancee) gtk_main_quit();
  }

  // --- The bridge -----------------------------------------------------------

  void message_recu(Fenetre& f, JSCValue* valeur, WebKitScriptMessageReply* r) override {
    JSCContext* ctx = jsc_value_get_context(valeur);
    garder_contexte_messages(ctx);
    // The bridge module sends its message as JSON text (cheaper for WebKit
    // to hand over than an object), and gets its answer the same way; an
    // object is still read, through JSON.
    const bool en_texte = jsc_value_is_string(valeur);
    gchar* texte = en_texte ? jsc_value_to_string(valeur) : jsc_value_to_json(valeur, 0);
    if (texte == nullptr) {
      // undefined, a function, a cycle: JSON.stringify gave nothing.
      jsc_context_clear_exception(ctx);
      return Reponse::simple(r, ctx, en_texte)(erreur("Message du pont refusé : un objet {cmd, args} est attendu"));
    }
    // Only text may hold a batch (the bridge module's own form).
    Ou<std::variant<pont::Message, pont::Lot>> envoi;
    if (en_texte) {
      envoi = pont::valider_envoi(texte);
    } else if (auto m = pont::valider_message(texte)) {
      envoi = std::move(*m);
    } else {
      envoi = erreur(m.error());
    }
    g_free(texte);
    if (!envoi) return Reponse::simple(r, ctx, en_texte)(erreur(envoi.error()));

    if (f.origine_courante() != ORIGINE_APPLICATION) {
      auto* m = std::get_if<pont::Message>(&*envoi);
      spdlog::warn("[Coquille] Appel « {} » refusé : page hors de l'application dans « {} »",
                   m != nullptr ? m->cmd : "lot", f.label());
      return Reponse::simple(r, ctx, en_texte)(erreur(pont::texte_page_etrangere()));
    }
    if (auto* lot = std::get_if<pont::Lot>(&*envoi)) return traiter_lot(f, std::move(*lot), r, ctx);
    traiter(f, std::move(std::get<pont::Message>(*envoi)), Reponse::simple(r, ctx, en_texte));
  }

  // The calls of one batch in the page's order; the answers given meanwhile
  // go back in the message's own reply, the others through tardive().
  void traiter_lot(Fenetre& f, pont::Lot lot, WebKitScriptMessageReply* r, JSCContext* ctx) {
    auto en_cours = std::make_shared<LotEnCours>();
    en_cours->label = f.label();
    en_cours->numero_page = f.numero_page();
    en_cours->jeton = std::move(lot.page);
    en_cours->pretes.reserve(lot.appels.size());
    en_cours->tardive = [a = ancre](const LotEnCours& l, std::string entree) {
      if (*a != nullptr) (*a)->tardive(l, std::move(entree));
    };
    for (std::size_t i = 0; i < lot.appels.size(); ++i) {
      auto repondre = ReponseLot::pour(en_cours, lot.premier + i);
      // A call may have closed the window: the ones after it go unanswered
      // (to a page that is no more) rather than run against a freed window.
      if (trouver(en_cours->label) != &f) {
        repondre(erreur("Appel abandonné sans réponse"));
        continue;
      }
      if (!lot.appels[i]) {
        repondre(erreur(lot.appels[i].error()));
        continue;
      }
      traiter(f, std::move(*lot.appels[i]), std::move(repondre));
    }
    en_cours->ouvert = false;
    const std::string texte = pont::reponse_lot(en_cours->pretes);
    en_cours->pretes.clear();
    JSCValue* v = jsc_value_new_string(ctx, texte.c_str());
    webkit_script_message_reply_return_value(r, v);
    g_object_unref(v);
  }

  // An answer of a batch that came after its message's reply. Those of one
  // main-loop turn reach each page as one event.
  void tardive(const LotEnCours& lot, std::string entree) {
    tardives.push_back({lot.label, lot.numero_page, lot.jeton, std::move(entree)});
    if (source_tardives == 0) source_tardives = g_idle_add(envoyer_tardives, this);
  }

  static gboolean envoyer_tardives(gpointer p) {
    auto* i = static_cast<Interne*>(p);
    i->source_tardives = 0;
    auto toutes = std::move(i->tardives);
    i->tardives.clear();
    std::vector<std::string> entrees;
    for (std::size_t debut = 0; debut < toutes.size();) {
      const Tardive& t = toutes[debut];
      std::size_t fin = debut;
      entrees.clear();
      for (; fin < toutes.size() && toutes[fin].label == t.label && toutes[fin].numero_page == t.numero_page &&
             toutes[fin].jeton == t.jeton;
           ++fin)
        entrees.push_back(std::move(toutes[fin].entree));
      // The page that asked is gone (reloaded, navigated, closed): its
      // answers go with it.
      Fenetre* f = i->trouver(t.label);
      if (f != nullptr && f->numero_page() == t.numero_page && f->origine_courante() == ORIGINE_APPLICATION)
        f->recevoir(pont::message_reponses_tardives(t.jeton, entrees));
      else
        spdlog::debug("[Coquille] {} réponse(s) pour une page de « {} » disparue : ignorées", entrees.size(), t.label);
      debut = fin;
    }
    return G_SOURCE_REMOVE;
  }

  // One call, its page checked.
  void traiter(Fenetre& f, pont::Message message, std::function<void(Resultat)> repondre) {
    spdlog::trace("[Coquille] Appel « {} » depuis « {} »", message.cmd, f.label());
    if (message.cmd.starts_with(pont::PREFIXE_FACILITE))
      return appeler_facilite(std::move(message), f.label(), f.origine_courante(), std::move(repondre));

    Gestionnaire g;
    {
      std::lock_guard l(verrou_gestionnaire);
      g = gestionnaire;
    }
    const std::string nom = message.cmd;
    bool traite = false;
    try {
      if (g) traite = g(pont::Appel{nom, std::move(message.args), f.label(), repondre});
    } catch (const std::exception& e) {
      spdlog::error("[Coquille] Exception du gestionnaire de commandes pour « {} » : {}", nom, e.what());
      return repondre(erreur("Erreur interne de la commande « " + nom + " » : " + e.what()));
    }
    if (!traite) repondre(erreur(pont::texte_commande_inconnue(nom)));
  }

  void appeler_facilite(pont::Message m, const std::string& label, const std::string& origine,
                        std::function<void(Resultat)> repondre) {
    auto nom = analyser_nom_facilite(std::string_view(m.cmd).substr(pont::PREFIXE_FACILITE.size()));
    if (!nom) return repondre(erreur(nom.error()));
    const std::string operation = nom->facilite + "." + nom->operation;
    if (auto v = contexte.permissions.verifier(operation, label, origine); !v) {
      spdlog::warn("[Coquille] {}", v.error());
      return repondre(erreur(v.error()));
    }
    Facilite f = facilites.trouver(nom->facilite);
    if (!f) return repondre(erreur("Facilité « " + nom->facilite + " » indisponible"));
    AppelFacilite appel{nom->facilite, nom->operation, std::move(m.args), label, repondre};
    try {
      f(std::move(appel));
    } catch (const std::exception& e) {
      spdlog::error("[Coquille] Exception de la facilité « {} » : {}", operation, e.what());
      repondre(erreur("Erreur interne de l'opération « " + operation + " » : " + e.what()));
    }
  }

  void recevoir_partout(const std::string& message) {
    for (auto& [_, f] : fenetres) f->recevoir(message);
  }

  void depot(Fenetre& f, const EvenementDepot& e) override {
    if (e.type == "drop")
      for (const auto& c : e.chemins) portee.autoriser(c);
    f.recevoir(pont::message_evenement(EVENEMENT_DEPOT_FICHIERS, e.vers_json()));
  }

  // --- The shell's own facilities: windows, events, application --------------

  void facilites_propres() {
    facilites.enregistrer("magasin", facilite_magasin(magasins));
    facilites.enregistrer("fs", facilite_fs(portee));
    facilites.enregistrer("dialogue", facilite_dialogue(
                                          [a = ancre](const std::string& label) -> GtkWindow* {
                                            if (*a == nullptr) return nullptr;
                                            Fenetre* f = (*a)->trouver(label);
                                            return f ? f->fenetre() : nullptr;
                                          },
                                          portee));
    facilites.enregistrer("evenement", [this](AppelFacilite a) { a.repondre(evenement(a)); });
    facilites.enregistrer("fenetre", [this](AppelFacilite a) { a.repondre(fenetre(a)); });
    facilites.enregistrer("app", [this](AppelFacilite a) { a.repondre(application(a)); });
  }

  Resultat evenement(const AppelFacilite& a) {
    if (a.operation != "emettre") return erreur(a.texte_operation_inconnue());
    auto nom = a.arg<std::string>("nom");
    if (!nom) return erreur(nom.error());
    if (nom->empty()) return erreur(a.texte_argument("nom", "texte vide"));
    auto charge = a.arg<std::optional<json>>("charge");
    if (!charge) return erreur(charge.error());
    auto cible = a.arg<std::optional<std::string>>("cible");
    if (!cible) return erreur(cible.error());
    const std::string message = pont::message_evenement(*nom, charge->value_or(nullptr));
    if (*cible) {
      // A window that is not open (the preview, say) simply hears nothing.
      if (Fenetre* f = trouver(**cible)) f->recevoir(message);
    } else {
      recevoir_partout(message);
    }
    return nullptr;
  }

  Resultat fenetre(const AppelFacilite& a) {
    if (a.operation == "label") return a.fenetre;
    if (a.operation == "creer") {
      NouvelleFenetre n;
      auto label = a.arg<std::string>("label");
      if (!label) return erreur(label.error());
      auto url = a.arg<std::string>("url");
      if (!url) return erreur(url.error());
      auto titre = a.arg<std::optional<std::string>>("titre");
      if (!titre) return erreur(titre.error());
      auto largeur = a.arg<std::optional<std::int32_t>>("largeur");
      if (!largeur) return erreur(largeur.error());
      auto hauteur = a.arg<std::optional<std::int32_t>>("hauteur");
      if (!hauteur) return erreur(hauteur.error());
      n.label = *label;
      n.url = *url;
      n.titre = titre->value_or(contexte.nom_produit);
      n.largeur = largeur->value_or(800);
      n.hauteur = hauteur->value_or(600);
      if (auto r = creer(n); !r) return erreur(r.error());
      return nullptr;
    }
    auto label = a.arg<std::optional<std::string>>("label");
    if (!label) return erreur(label.error());
    const std::string cible = label->value_or(a.fenetre);
    Fenetre* f = trouver(cible);
    if (f == nullptr) return erreur("Fenêtre « " + cible + " » introuvable");
    if (a.operation == "fermer") {
      f->fermer();
      return nullptr;
    }
    if (a.operation == "focaliser") {
      f->focaliser();
      return nullptr;
    }
    if (a.operation == "toujoursDessus" || a.operation == "masquerBarreTaches") {
      auto actif = a.arg<bool>("actif");
      if (!actif) return erreur(actif.error());
      if (a.operation == "toujoursDessus") f->toujours_dessus(*actif);
      else f->masquer_barre_taches(*actif);
      return nullptr;
    }
    return erreur(a.texte_operation_inconnue());
  }

  Resultat application(const AppelFacilite& a) {
    if (a.operation == "infos")
      return json{{"nom", contexte.nom_produit}, {"version", contexte.version}, {"identifiant", contexte.identifiant}};
    if (a.operation == "chemins")
      return json{{"donnees", dossiers.donnees.string()},
                  {"donneesLocales", dossiers.donnees_locales.string()},
                  {"configuration", dossiers.configuration.string()},
                  {"cache", dossiers.cache.string()},
                  {"journaux", dossiers.journaux.string()}};
    return erreur(a.texte_operation_inconnue());
  }

  // --- Start ------------------------------------------------------------------

  void creer_contexte_web() {
    const std::string donnees = (dossiers.donnees / "webview").string();
    const std::string cache = (dossiers.cache / "webview").string();
    // Persistent, so the page's localStorage survives restarts.
    WebKitWebsiteDataManager* gestion = webkit_website_data_manager_new(
        "base-data-directory", donnees.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web = webkit_web_context_new_with_website_data_manager(gestion);
    g_object_unref(gestion);
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    schema::enregistrer(web, contexte.fichiers);

    if (options.automation) {
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(web, "automation-started", G_CALLBACK(automatisation_demarree), this);
    }
  }

  static void automatisation_demarree(WebKitWebContext*, WebKitAutomationSession* s, gpointer p) {
    auto* i = static_cast<Interne*>(p);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, i->contexte.nom_produit.c_str());
    unsigned maj = 0, min = 0, cor = 0;
    std::sscanf(i->contexte.version.c_str(), "%u.%u.%u", &maj, &min, &cor);
    webkit_application_info_set_version(info, maj, min, cor);
    webkit_automation_session_set_application_info(s, info);
    webkit_application_info_unref(info);
    g_signal_connect(s, "create-web-view", G_CALLBACK(vue_pour_automatisation), i);
    spdlog::info("[Coquille] Session d'automatisation ouverte");
  }

  // WebDriver drives the main window's webview (created controlled by automation).
  static WebKitWebView* vue_pour_automatisation(WebKitAutomationSession*, gpointer p) {
    auto* i = static_cast<Interne*>(p);
    Fenetre* f = i->trouver(i->contexte.fenetre_principale.label);
    return f != nullptr ? f->vue() : nullptr;
  }

  ParametresFenetre parametres(const NouvelleFenetre& n, const std::string& uri) const {
    ParametresFenetre p;
    p.label = n.label;
    p.uri = uri;
    p.titre = n.titre;
    p.largeur = n.largeur;
    p.hauteur = n.hauteur;
    p.largeur_min = n.largeur_min.value_or(0);
    p.hauteur_min = n.hauteur_min.value_or(0);
    p.redimensionnable = n.redimensionnable;
    // Under WebDriver every window is driven, so tests reach the preview too.
    p.automation = options.automation;
    p.outils_dev = outils_dev();
    return p;
  }

  static bool outils_dev() {
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
  }

  static gboolean premier_tour(gpointer p) {
    auto* i = static_cast<Interne*>(p);
    if (i->preparation) {
      Ou<void> r;
      try {
        r = i->preparation(i->soi);
      } catch (const std::exception& e) {
        r = erreur(std::string("exception : ") + e.what());
      }
      if (!r) {
        spdlog::error("[Coquille] Échec de la préparation : {}", r.error());
        std::fprintf(stderr, "Erreur lors du lancement de KIVO Dashboard : %s\n", r.error().c_str());
        i->code = 101;
        i->sortie_faite = true;  // the exit hook is for a started application
        i->fermer_tout();
        return G_SOURCE_REMOVE;
      }
    }
    i->fenetres_montrees = true;
    for (auto& [_, f] : i->fenetres) f->montrer();
    return G_SOURCE_REMOVE;
  }
};

Coquille::Coquille(Contexte contexte, Options options)
    : i_(std::make_unique<Interne>(*this, std::move(contexte), std::move(options))) {
  i_->facilites_propres();
}

Coquille::~Coquille() = default;

void Coquille::sur_preparation(Preparation p) { i_->preparation = std::move(p); }
void Coquille::sur_sortie(Sortie s) { i_->sortie = std::move(s); }
void Coquille::sur_commande(Gestionnaire g) {
  std::lock_guard l(i_->verrou_gestionnaire);
  i_->gestionnaire = std::move(g);
}

void Coquille::enregistrer_facilite(std::string nom, Facilite f) { i_->facilites.enregistrer(std::move(nom), std::move(f)); }
const Contexte& Coquille::contexte() const { return i_->contexte; }
PorteeFichiers& Coquille::portee_fichiers() { return i_->portee; }

int Coquille::executer() {
  if (!gtk_init_check(nullptr, nullptr)) {
    spdlog::error("[Coquille] Impossible d'initialiser GTK : aucun affichage disponible");
    std::fprintf(stderr, "Erreur lors du lancement de KIVO Dashboard : aucun affichage disponible\n");
    return 101;
  }
  i_->creer_contexte_web();

  const auto& cf = i_->contexte.fenetre_principale;
  ParametresFenetre p;
  p.label = cf.label;
  p.uri = std::string(ORIGINE_APPLICATION) + "/" + cf.page;
  p.titre = cf.titre;
  p.largeur = cf.largeur;
  p.hauteur = cf.hauteur;
  p.largeur_min = cf.largeur_min;
  p.hauteur_min = cf.hauteur_min;
  p.redimensionnable = cf.redimensionnable;
  p.depots_fichiers = cf.depots_fichiers;
  p.automation = i_->options.automation;
  p.outils_dev = Interne::outils_dev();
  // A small local file: read before the page loads, so that its first paint
  // is in the saved language.
  if (auto langue = langue_enregistree(i_->magasins)) p.langue_cadre = *langue;
  i_->ouvrir(p);

  // Above the redraw priority: the hook runs before the first paint.
  g_idle_add_full(G_PRIORITY_HIGH, Interne::premier_tour, i_.get(), nullptr);
  i_->boucle_lancee = true;
  if (!i_->sortie_faite) gtk_main();
  i_->boucle_lancee = false;
  i_->fermer_tout();
  spdlog::debug("[Coquille] Boucle principale terminée ({})", i_->code);
  return i_->code;
}

const Dossiers& Coquille::dossiers() const { return i_->dossiers; }
Magasins& Coquille::magasins() { return i_->magasins; }

void Coquille::emettre(std::string_view nom, const json& charge) {
  i_->sur_boucle([message = pont::message_evenement(nom, charge)](Interne& i) { i.recevoir_partout(message); });
}

bool Coquille::fenetre_existe(std::string_view label) {
  std::lock_guard l(i_->verrou_labels);
  return i_->labels.contains(label);
}

asio::awaitable<Ou<void>> Coquille::creer_fenetre(NouvelleFenetre n) {
  auto requete = [n = std::move(n)](Interne& i) { return i.creer(n); };
  auto ancre = i_->ancre;
  co_return co_await Interne::sur_la_boucle(std::move(ancre), std::move(requete));
}

asio::awaitable<Ou<void>> Coquille::fermer_fenetre(std::string label) {
  auto requete = [label = std::move(label)](Interne& i) { return i.detruire(label); };
  auto ancre = i_->ancre;
  co_return co_await Interne::sur_la_boucle(std::move(ancre), std::move(requete));
}

asio::awaitable<Ou<void>> Coquille::focaliser_fenetre(std::string label) {
  auto requete = [label = std::move(label)](Interne& i) { return i.focaliser(label); };
  auto ancre = i_->ancre;
  co_return co_await Interne::sur_la_boucle(std::move(ancre), std::move(requete));
}

bool Coquille::evaluer_script(std::string_view label, std::string script) {
  if (!fenetre_existe(label)) return false;
  i_->sur_boucle([label = std::string(label), script = std::move(script)](Interne& i) {
    if (Fenetre* f = i.trouver(label)) f->evaluer(script);
  });
  return true;
}

void Coquille::quitter(int code) {
  i_->sur_boucle([code](Interne& i) { i.demander_sortie(code); });
}

void Coquille::redemarrer() {
  // argv[0] as the running file's name; exec through /proc/self/exe, which
  // still works if the file was replaced or removed since.
  char cible[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", cible, sizeof cible - 1);
  std::string nom = n > 0 ? std::string(cible, static_cast<std::size_t>(n)) : std::string("kivo-dashboard");
  if (nom.ends_with(" (deleted)")) nom.resize(nom.size() - 10);

  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>("/proc/self/exe"));
  argv.push_back(nom.data());
  for (auto& a : i_->options.arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  GError* e = nullptr;
  const gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr,
                                    nullptr, &e);
  if (!ok) {
    spdlog::error("[Coquille] Redémarrage impossible : {}", e != nullptr ? e->message : "cause inconnue");
    if (e != nullptr) g_error_free(e);
  } else {
    spdlog::info("[Coquille] Redémarrage : nouvelle instance lancée");
  }
  spdlog::default_logger()->flush();
  ::_exit(ok ? 0 : 1);
}

}  // namespace kivo::coquille
