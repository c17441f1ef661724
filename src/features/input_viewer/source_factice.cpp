/*
 * Simulates gamepads from JSON commands received line by line on a Unix socket. A hub owns the
 * listening socket, the clients and the pads, all behind one mutex, and outlives the sources that
 * share it. Its lire accepts clients, cuts their input into lines, runs each through executer and
 * sends back one line of JSON. A pad is a libevdev device with no kernel node behind it, so
 * ManetteEvdev maps it like a real one. Each SourceFactice first announces the pads already
 * plugged, then forwards to the hub.
 */
#include "features/input_viewer/source_factice.h"

#include <libevdev/libevdev.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "commun/json_strict.h"
#include "features/input_viewer/manette_evdev.h"

namespace kivo::features::input_viewer {

namespace {

// Bounds what a client can leave buffered without ending its line.
constexpr std::size_t LIGNE_MAX = 64 * 1024;

struct PadFactice {
  std::uint32_t id = 0;
  libevdev* dev = nullptr;
  std::unique_ptr<ManetteEvdev> etat;
  std::string pilote;
  ~PadFactice() {
    if (dev != nullptr) libevdev_free(dev);
  }
};

// The hub closes fd itself: a closing destructor would misfire when the vector moves its elements.
struct Client {
  int fd = -1;
  std::string tampon;
};

// Each field has a default, so an empty object describes an "xpad" pad with analogue triggers. All
// are checked before the device is created, so a wrong one leaves nothing behind.
Ou<std::unique_ptr<PadFactice>> nouveau_pad(const json& d) {
  auto nom = json_strict::lire_champ_ou<std::string>(d, "nom", "Manette factice");
  auto vendor = json_strict::lire_champ_ou<std::uint16_t>(d, "vendor", 0);
  auto produit = json_strict::lire_champ_ou<std::uint16_t>(d, "produit", 0);
  auto pilote = json_strict::lire_champ_ou<std::string>(d, "pilote", "xpad");
  auto numeriques = json_strict::lire_champ_ou<bool>(d, "gachettesNumeriques", false);
  if (!nom) return erreur(nom.error());
  if (!pilote) return erreur(pilote.error());
  if (!vendor) return erreur(vendor.error());
  if (!produit) return erreur(produit.error());
  if (!numeriques) return erreur(numeriques.error());

  auto p = std::make_unique<PadFactice>();
  p->dev = libevdev_new();
  if (p->dev == nullptr) return erreur("libevdev_new a échoué");
  libevdev_set_name(p->dev, nom->c_str());
  libevdev_set_id_bustype(p->dev, BUS_USB);
  libevdev_set_id_vendor(p->dev, *vendor);
  libevdev_set_id_product(p->dev, *produit);
  p->pilote = *pilote;
  // BTN_MODE is declared but has no slot in the layout, so its events change nothing. The D-pad
  // exists only as a hat, set further down.
  for (unsigned code : {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE,
                        BTN_THUMBL, BTN_THUMBR})
    libevdev_enable_event_code(p->dev, EV_KEY, code, nullptr);
  // libevdev copies the absinfo, so a local is enough. Its value starts at 0: a stick near its
  // centre, a trigger released.
  auto abs = [&](unsigned code, int min, int max) {
    input_absinfo info{};
    info.minimum = min;
    info.maximum = max;
    libevdev_enable_event_code(p->dev, EV_ABS, code, &info);
  };
  // With RX and RY present, disposition_depuis takes them as the right stick and leaves Z and RZ
  // to the triggers.
  for (unsigned code : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) abs(code, -32768, 32767);
  // Digital triggers get keys and no Z or RZ axis, so their axis slots stay at 0 and only BTN_TL2
  // and BTN_TR2 light LT and RT.
  if (*numeriques) {
    libevdev_enable_event_code(p->dev, EV_KEY, BTN_TL2, nullptr);
    libevdev_enable_event_code(p->dev, EV_KEY, BTN_TR2, nullptr);
  } else {
    abs(ABS_Z, 0, 255);
    abs(ABS_RZ, 0, 255);
  }
  abs(ABS_HAT0X, -1, 1);
  abs(ABS_HAT0Y, -1, 1);
  // Must come last: the layout and starting values are read from the capabilities enabled so far.
  p->etat = std::make_unique<ManetteEvdev>(p->dev, p->pilote);
  return p;
}

}  // namespace

class MoyeuFactice {
 public:
  // Takes over a socket that is already listening and non-blocking; otherwise the accept loop in
  // lire would hang with the mutex held.
  explicit MoyeuFactice(int ecoute) : ecoute_(ecoute) {}
  ~MoyeuFactice() {
    for (auto& c : clients_) ::close(c.fd);
    ::close(ecoute_);
  }

  std::vector<int> descripteurs() {
    std::lock_guard l(m_);
    std::vector<int> fds{ecoute_};
    for (const auto& c : clients_) fds.push_back(c.fd);
    return fds;
  }

  // Accepts, reads and runs whatever lines are complete.
  bool lire(std::vector<EvenementSource>& evenements) {
    std::lock_guard l(m_);
    bool change = false;
    while (true) {
      const int fd = ::accept4(ecoute_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      clients_.push_back({fd, {}});
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
      char tampon[4096];
      bool ferme = false;
      while (true) {
        const ssize_t n = ::recv(it->fd, tampon, sizeof tampon, 0);
        if (n > 0) {
          it->tampon.append(tampon, static_cast<std::size_t>(n));
          continue;
        }
        // The end of the stream or a real error only marks the client; the lines already received
        // still run before it is closed.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ferme = true;
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      // If the buffer holds two full lines and the start of a third, the two run in order and the
      // rest waits for a later call.
      for (auto fin = it->tampon.find('\n'); fin != std::string::npos; fin = it->tampon.find('\n')) {
        const std::string ligne = it->tampon.substr(0, fin);
        it->tampon.erase(0, fin + 1);
        json reponse = executer(ligne, evenements, change);
        const std::string texte = json_strict::texte_json(reponse) + "\n";
        ::send(it->fd, texte.data(), texte.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      // Tested once the full lines are gone, so it applies to an unfinished line of more than
      // 65536 bytes.
      if (it->tampon.size() > LIGNE_MAX) ferme = true;
      if (ferme) {
        ::close(it->fd);
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    return change;
  }

  std::vector<ManetteVue> connectees() {
    std::lock_guard l(m_);
    std::vector<ManetteVue> r;
    for (const auto& p : pads_) {
      ManetteVue v;
      v.id = p->id;
      v.nom = libevdev_get_name(p->dev);
      v.vendor = static_cast<std::uint16_t>(libevdev_get_id_vendor(p->dev));
      v.produit = static_cast<std::uint16_t>(libevdev_get_id_product(p->dev));
      v.boutons = p->etat->boutons();
      v.axes = p->etat->axes();
      v.axes_mappes = libelles_axes(p->etat->disposition());
      v.boutons_mappes = libelles_boutons(p->etat->disposition());
      // Constant because nouveau_pad gives every pad both hat axes and no D-pad key.
      v.dpad_axes = true;
      r.push_back(std::move(v));
    }
    return r;
  }

  std::vector<std::uint32_t> ids() {
    std::lock_guard l(m_);
    std::vector<std::uint32_t> r;
    for (const auto& p : pads_) r.push_back(p->id);
    return r;
  }

 private:
  // Runs with m_ already held, so it must not call the public methods, which lock it again. When a
  // line holds several commands, the first found in the order tested here wins and the others are
  // ignored.
  json executer(const std::string& ligne, std::vector<EvenementSource>& evenements, bool& change) {
    auto doc = json_strict::analyser(ligne, 16);
    if (!doc) return {{"erreur", doc.error()}};
    if (!doc->is_object()) return {{"erreur", "objet attendu"}};
    if (doc->contains("brancher")) {
      auto p = nouveau_pad((*doc)["brancher"]);
      if (!p) return {{"erreur", p.error()}};
      (*p)->id = suivant_++;
      // Read before the move below, which leaves the pointer empty.
      const auto id = (*p)->id;
      pads_.push_back(std::move(*p));
      evenements.push_back({EvenementSource::Genre::connectee, id, {}});
      change = true;
      return {{"id", id}};
    }
    if (doc->contains("evenements")) {
      const json& e = (*doc)["evenements"];
      auto id = json_strict::lire_champ<std::uint32_t>(e, "id");
      auto liste = json_strict::lire_champ<std::vector<std::vector<std::int32_t>>>(e, "liste");
      if (!id) return {{"erreur", id.error()}};
      if (!liste) return {{"erreur", liste.error()}};
      PadFactice* pad = trouver(*id);
      if (pad == nullptr) return {{"erreur", "manette inconnue"}};
      // [[1, 304, 1], [0, 0, 0]] presses BTN_SOUTH and closes the frame, lighting SUD. Without the
      // last triplet the press stays pending. A malformed triplet ends the list with an error, but
      // those before it have been applied.
      for (const auto& t : *liste) {
        if (t.size() != 3) return {{"erreur", "événement [type, code, valeur] attendu"}};
        input_event ev{};
        ev.type = static_cast<std::uint16_t>(t[0]);
        ev.code = static_cast<std::uint16_t>(t[1]);
        ev.value = t[2];
        if (pad->etat->appliquer(ev)) change = true;
        // Injected events are not written to pad->dev, so this puts the mapped values back to
        // those the pad was created with.
        if (pad->etat->desynchronisee() && ev.type == EV_SYN && ev.code == SYN_REPORT) pad->etat->resynchroniser(pad->dev);
      }
      evenements.push_back({EvenementSource::Genre::entree, *id, "factice"});
      return {{"ok", true}};
    }
    // "disparaitre" removes the pad without a deconnectee event, as SourceEvdev does when a pad
    // stops answering before udev reports it.
    for (const char* cle : {"debrancher", "disparaitre"}) {
      if (!doc->contains(cle)) continue;
      auto id = arguments::Decodeur<std::uint32_t>::decoder((*doc)[cle]);
      if (!id) return {{"erreur", id.error()}};
      for (auto it = pads_.begin(); it != pads_.end(); ++it) {
        if ((*it)->id != *id) continue;
        pads_.erase(it);
        if (std::strcmp(cle, "debrancher") == 0) evenements.push_back({EvenementSource::Genre::deconnectee, *id, {}});
        change = true;
        return {{"ok", true}};
      }
      return {{"erreur", "manette inconnue"}};
    }
    return {{"erreur", "commande inconnue"}};
  }

  PadFactice* trouver(std::uint32_t id) {
    for (auto& p : pads_)
      if (p->id == id) return p.get();
    return nullptr;
  }

  std::mutex m_;
  int ecoute_;
  std::vector<Client> clients_;
  std::vector<std::unique_ptr<PadFactice>> pads_;
  // Only grows, so the id of a removed pad is not given to another.
  std::uint32_t suivant_ = 0;
};

namespace {

class SourceFactice final : public SourceManettes {
 public:
  explicit SourceFactice(std::shared_ptr<MoyeuFactice> moyeu) : moyeu_(std::move(moyeu)) {
    for (auto id : moyeu_->ids()) en_attente_.push_back({EvenementSource::Genre::connectee, id, {}});
  }
  std::vector<int> descripteurs() const override { return moyeu_->descripteurs(); }
  bool lire(std::vector<EvenementSource>& evenements) override {
    const bool deja = !en_attente_.empty();
    evenements.insert(evenements.end(), en_attente_.begin(), en_attente_.end());
    en_attente_.clear();
    // The hub must stay on the left of the ||: the other way round, pending announcements would
    // skip its reading.
    return moyeu_->lire(evenements) || deja;
  }
  std::vector<ManetteVue> connectees() const override { return moyeu_->connectees(); }
  std::string source_mappage() const override { return "factice"; }

 private:
  std::shared_ptr<MoyeuFactice> moyeu_;
  std::vector<EvenementSource> en_attente_;
};

}  // namespace

Ou<std::shared_ptr<MoyeuFactice>> ouvrir_moyeu_factice(const std::string& chemin) {
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  // The path needs room for its final zero: sun_path holds 108 bytes on Linux, so 107 characters
  // is the longest accepted.
  if (chemin.empty() || chemin.size() >= sizeof adresse.sun_path) return erreur("chemin de socket invalide : " + chemin);
  std::memcpy(adresse.sun_path, chemin.c_str(), chemin.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return erreur(std::string("socket : ") + std::strerror(errno));
  ::unlink(chemin.c_str());
  // bind refuses a path that already exists, which is why the file left by an earlier run is
  // removed just before.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) < 0 || ::listen(fd, 8) < 0) {
    // Saved before close, which may overwrite errno.
    const std::string e = std::strerror(errno);
    ::close(fd);
    return erreur("socket " + chemin + " : " + e);
  }
  return std::make_shared<MoyeuFactice>(fd);
}

std::unique_ptr<SourceManettes> creer_source_factice(std::shared_ptr<MoyeuFactice> moyeu) {
  return std::make_unique<SourceFactice>(std::move(moyeu));
}

}  // namespace kivo::features::input_viewer
