#pragma once
// One window of the shell: a GtkWindow holding a WebKitWebView with its own
// user content manager (the bridge handler and the document-start script),
// its navigation rule, its script dialogs and its native file drops.
// Everything here runs on the GTK main loop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "commun/resultat.h"
#include "coquille/depot.h"

namespace kivo::coquille {

class Fenetre;

// What a window reports to the shell that owns it.
class HoteFenetre {
 public:
  virtual ~HoteFenetre() = default;
  // A bridge message from the page (reply not yet given).
  virtual void message_recu(Fenetre& f, JSCValue* message, WebKitScriptMessageReply* reponse) = 0;
  // Files dragged over, dropped on or taken away from the window.
  virtual void depot(Fenetre& f, const EvenementDepot& e) = 0;
  // The GtkWindow is being destroyed (closed by the user or by the shell).
  virtual void fermee(Fenetre& f) = 0;
};

struct ParametresFenetre {
  std::string label;
  std::string uri;  // kivo://app/... or http://127.0.0.1:.../...
  std::string titre;
  int largeur = 800, hauteur = 600;
  int largeur_min = 0, hauteur_min = 0;
  bool redimensionnable = true;
  bool depots_fichiers = true;
  bool automation = false;    // webview driven by WebKitWebDriver
  bool outils_dev = false;    // the web inspector
  std::string langue_cadre;   // handed to the page at document start (pont.h)
};

class Fenetre {
 public:
  // The window exists (not shown yet) and its page starts loading.
  static std::unique_ptr<Fenetre> creer(WebKitWebContext* contexte, const ParametresFenetre& p, HoteFenetre& hote);
  ~Fenetre();
  Fenetre(const Fenetre&) = delete;
  Fenetre& operator=(const Fenetre&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* fenetre() const { return fenetre_; }
  WebKitWebView* vue() const { return vue_; }
  // The page's address now ("" before the first load).
  std::string uri_courante() const;
  // The origin of that address ("" when it has none), worked out again only
  // when the address changed: every bridge call checks it. Main loop only.
  const std::string& origine_courante() const;
  // Counts the pages the view has shown: it changes when a load commits
  // (navigation, reload), so an answer can tell its page is gone.
  std::uint64_t numero_page() const { return numero_page_; }

  void montrer();
  void evaluer(const std::string& script);
  // Delivers an event (pont::message_evenement) to the page's listeners.
  void recevoir(const std::string& message);
  // As if the user closed it (a request: the window goes on a later turn).
  void fermer();
  // Destroys it now. The host hears fermee() before this returns, and may
  // delete this object there.
  void detruire();
  void focaliser();
  void toujours_dessus(bool actif);
  void masquer_barre_taches(bool actif);

 private:
  Fenetre() = default;
  friend struct RappelsFenetre;
  // Disconnects every callback that points at this object.
  void detacher();

  std::string label_;
  std::string origine_autorisee_;
  mutable std::string uri_vue_;      // the address origine_courante() last saw
  mutable std::string origine_vue_;  // and its origin
  HoteFenetre* hote_ = nullptr;
  GtkWindow* fenetre_ = nullptr;
  WebKitWebView* vue_ = nullptr;
  WebKitUserContentManager* contenu_ = nullptr;
  SuiviDepot depot_;
  guint source_sortie_ = 0;  // pending check of a drag's "sortie"
  bool detruite_ = false;
  std::uint64_t numero_page_ = 0;
};

// The address a new window may show: kivo://app pages (a bare path such as
// "diffusion.html" means one), or loopback http(s) pages. The refusal is a
// French text.
Ou<std::string> adresse_fenetre(std::string_view url);

}  // namespace kivo::coquille
