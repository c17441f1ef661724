/*
 * Follows the gamepads udev announces and reads each through libevdev into its own ManetteEvdev.
 * The factory enables the monitor before the constructor enumerates, so a pad plugged in between
 * is not missed, and ajouter drops the duplicate by syspath. Pads found at creation wait in
 * en_attente_ until the first lire, which then drains the monitor and reads every pad. Descriptors
 * open and close with the pads, so a list from descripteurs() goes stale when one comes or goes.
 * Ids and refusals sit in a process-wide registry with its own mutex; the source itself has no
 * lock.
 */
#include "features/input_viewer/source_evdev.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "features/input_viewer/manette_evdev.h"

namespace kivo::features::input_viewer {

namespace {

// Ids live as long as the process: a pad still plugged keeps its id across
// capture restarts, a pad plugged again gets a new one.
class RegistreIds {
 public:
  // The counter moves only for a new path: the first path gets 0, the second 1, and asking for the
  // first again still gives 0.
  std::uint32_t id_de(const std::string& syspath) {
    std::lock_guard l(m_);
    auto [it, nouveau] = ids_.try_emplace(syspath, suivant_);
    if (nouveau) ++suivant_;
    return it->second;
  }
  // The counter is not rewound, so the same path gets a higher id when it comes back.
  void oublier(const std::string& syspath) {
    std::lock_guard l(m_);
    ids_.erase(syspath);
  }
  // A device refused once is not reported again.
  bool premier_refus(const std::string& devnode) {
    std::lock_guard l(m_);
    return refuses_.insert(devnode).second;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::uint32_t> ids_;
  std::set<std::string> refuses_;
  std::uint32_t suivant_ = 0;
};

// Never destroyed, so it stays valid even during static destruction.
RegistreIds& registre() {
  static RegistreIds* r = new RegistreIds();
  return *r;
}

// The kernel driver bound to the closest parent that has one (the USB
// interface for xpad, the HID device for sony, playstation, nintendo...).
std::string pilote_de(udev_device* d) {
  // libudev ties a parent to its child's lifetime, so the parents walked here must not be
  // unreferenced.
  for (udev_device* p = udev_device_get_parent(d); p != nullptr; p = udev_device_get_parent(p))
    if (const char* pilote = udev_device_get_driver(p)) return pilote;
  return {};
}

// One joystick can appear as several udev devices, including a parent without a node and a legacy
// js node; only the event node speaks evdev.
bool est_manette(udev_device* d) {
  const char* joystick = udev_device_get_property_value(d, "ID_INPUT_JOYSTICK");
  const char* noeud = udev_device_get_devnode(d);
  return joystick != nullptr && std::strcmp(joystick, "1") == 0 && noeud != nullptr &&
         std::string_view(noeud).starts_with("/dev/input/event");
}

// Bus, vendor, product and version go in little-endian at bytes 0, 4, 8 and 12, the rest staying
// zero. A vendor of 0x1234 puts 0x34 in byte 4 and 0x12 in byte 5.
std::array<std::uint8_t, 16> uuid_de(const libevdev* dev) {
  std::array<std::uint8_t, 16> u{};
  const int champs[] = {libevdev_get_id_bustype(dev), libevdev_get_id_vendor(dev), libevdev_get_id_product(dev),
                        libevdev_get_id_version(dev)};
  for (int i = 0; i < 4; ++i) {
    u[i * 4] = static_cast<std::uint8_t>(champs[i] & 0xff);
    u[i * 4 + 1] = static_cast<std::uint8_t>((champs[i] >> 8) & 0xff);
  }
  return u;
}

std::string decrire(const input_event& ev) {
  const char* type = libevdev_event_type_get_name(ev.type);
  const char* code = libevdev_event_code_get_name(ev.type, ev.code);
  // libevdev returns null for a type or code it has no name for, hence the "?" and the plain
  // number.
  return fmt::format("{} {} {}", type ? type : "?", code ? code : std::to_string(ev.code), ev.value);
}

// Owns the descriptor and the libevdev handle. libevdev_free does not close the descriptor, so the
// destructor does both, which also cleans up a half-built pad when ajouter returns early. Copying
// is forbidden because it would release them twice.
struct Peripherique {
  std::uint32_t id = 0;
  std::string syspath;
  int fd = -1;
  libevdev* dev = nullptr;
  std::unique_ptr<ManetteEvdev> etat;

  Peripherique() = default;
  Peripherique(const Peripherique&) = delete;
  Peripherique& operator=(const Peripherique&) = delete;
  ~Peripherique() {
    if (dev != nullptr) libevdev_free(dev);
    if (fd >= 0) ::close(fd);
  }
};

class SourceEvdev final : public SourceManettes {
 public:
  // Takes over both references, which the destructor releases.
  SourceEvdev(udev* u, udev_monitor* m) : udev_(u), moniteur_(m) {
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (e == nullptr) return;
    udev_enumerate_add_match_subsystem(e, "input");
    udev_enumerate_add_match_property(e, "ID_INPUT_JOYSTICK", "1");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entree;
    udev_list_entry_foreach(entree, udev_enumerate_get_list_entry(e)) {
      udev_device* d = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entree));
      if (d == nullptr) continue;
      // Queued rather than reported, because the caller's event list only exists once lire is
      // called.
      if (est_manette(d)) ajouter(d, en_attente_);
      udev_device_unref(d);
    }
    udev_enumerate_unref(e);
  }

  ~SourceEvdev() override {
    pads_.clear();
    udev_monitor_unref(moniteur_);
    udev_unref(udev_);
  }

  std::vector<int> descripteurs() const override {
    std::vector<int> fds{udev_monitor_get_fd(moniteur_)};
    for (const auto& p : pads_) fds.push_back(p->fd);
    return fds;
  }

  bool lire(std::vector<EvenementSource>& evenements) override {
    bool change = !en_attente_.empty();
    evenements.insert(evenements.end(), en_attente_.begin(), en_attente_.end());
    en_attente_.clear();
    // The monitor is non-blocking, so this ends with null once its queue is empty. Any device of
    // the input subsystem sets change, gamepad or not.
    while (udev_device* d = udev_monitor_receive_device(moniteur_)) {
      change = true;
      const char* action = udev_device_get_action(d);
      if (action != nullptr && std::strcmp(action, "add") == 0 && est_manette(d)) {
        ajouter(d, evenements);
      } else if (action != nullptr && std::strcmp(action, "remove") == 0) {
        // No est_manette test is needed on removal, since a path that belongs to no pad matches
        // nothing below.
        const std::string syspath = udev_device_get_syspath(d);
        for (auto it = pads_.begin(); it != pads_.end(); ++it) {
          if ((*it)->syspath != syspath) continue;
          evenements.push_back({EvenementSource::Genre::deconnectee, (*it)->id, {}});
          pads_.erase(it);
          break;
        }
        // Done even when no pad matched: one already dropped after a read failure has left pads_
        // but still holds its id in the registry.
        registre().oublier(syspath);
      }
      udev_device_unref(d);
    }
    for (auto it = pads_.begin(); it != pads_.end();) {
      if (lire_pad(**it, evenements, change)) {
        ++it;
      } else {
        // Gone without udev saying so yet (or failing): dropped quietly,
        // the next cycle finds it missing.
        spdlog::info("[InputViewer] Manette perdue : {}", (*it)->id);
        it = pads_.erase(it);
        change = true;
      }
    }
    return change;
  }

  std::vector<ManetteVue> connectees() const override {
    std::vector<ManetteVue> r;
    for (const auto& p : pads_) {
      ManetteVue v;
      v.id = p->id;
      v.nom = libevdev_get_name(p->dev) ? libevdev_get_name(p->dev) : "";
      v.vendor = static_cast<std::uint16_t>(libevdev_get_id_vendor(p->dev));
      v.produit = static_cast<std::uint16_t>(libevdev_get_id_product(p->dev));
      v.uuid = uuid_de(p->dev);
      v.boutons = p->etat->boutons();
      v.axes = p->etat->axes();
      const auto& d = p->etat->disposition();
      v.axes_mappes = libelles_axes(d);
      v.boutons_mappes = libelles_boutons(d);
      for (const auto& [code, slot] : d.boutons) v.dpad_boutons = v.dpad_boutons || (slot >= DPAD_HAUT && slot <= DPAD_DROITE);
      v.dpad_axes = d.hat_x || d.hat_y;
      r.push_back(std::move(v));
    }
    return r;  // pads_ is kept in id order: ids only grow
  }

  std::string source_mappage() const override { return "evdev"; }

 private:
  void ajouter(udev_device* d, std::vector<EvenementSource>& evenements) {
    const std::string syspath = udev_device_get_syspath(d);
    for (const auto& p : pads_)
      if (p->syspath == syspath) return;
    const std::string noeud = udev_device_get_devnode(d);
    auto p = std::make_unique<Peripherique>();
    p->syspath = syspath;
    // Without O_NONBLOCK, reading an idle pad would block the reader instead of returning -EAGAIN.
    p->fd = ::open(noeud.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd < 0) {
      if (registre().premier_refus(noeud))
        spdlog::warn("[InputViewer] Impossible d'ouvrir la manette {} : {}", noeud, std::strerror(errno));
      return;
    }
    if (const int rc = libevdev_new_from_fd(p->fd, &p->dev); rc < 0) {
      // Keeps the destructor from freeing a handle that was never made; the descriptor is still
      // closed.
      p->dev = nullptr;
      if (registre().premier_refus(noeud))
        spdlog::warn("[InputViewer] Impossible de lire la manette {} : {}", noeud, std::strerror(-rc));
      return;
    }
    p->etat = std::make_unique<ManetteEvdev>(p->dev, pilote_de(d));
    // Taken only after the device opened and was read, so a refused device uses up no id.
    p->id = registre().id_de(syspath);
    evenements.push_back({EvenementSource::Genre::connectee, p->id, {}});
    // Enumeration order is not id order, and a pad can return with the id it had. If 0 and 2 are
    // present, 1 must go between them to keep the order connectees() relies on.
    auto pos = pads_.begin();
    while (pos != pads_.end() && (*pos)->id < p->id) ++pos;
    pads_.insert(pos, std::move(p));
  }

  // False when the device is gone or failing.
  static bool lire_pad(Peripherique& p, std::vector<EvenementSource>& evenements, bool& change) {
    // At most one entree event per pad and per call, describing the first key or axis event seen,
    // however many follow.
    bool entree_notee = false;
    // A flooding device is read in slices so that the others are served too.
    for (int n = 0; n < 512; ++n) {
      input_event ev;
      int rc = libevdev_next_event(p.dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
      if (rc == -EAGAIN) return true;
      // In normal mode this status comes with a SYN_DROPPED event, which makes the state discard
      // its open frame.
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // The kernel's buffer overflowed: libevdev replays the differences,
        // after which its own state is right again.
        p.etat->appliquer(ev);
        // The replayed events are not passed on; they only bring libevdev's copy up to date, and
        // resynchroniser then reads the result in one go. It must therefore come after this loop.
        do rc = libevdev_next_event(p.dev, LIBEVDEV_READ_FLAG_SYNC, &ev);
        while (rc == LIBEVDEV_READ_STATUS_SYNC);
        p.etat->resynchroniser(p.dev);
        change = true;
        // -EAGAIN is the normal end of the replay; another negative code means the device failed.
        if (rc != -EAGAIN && rc < 0) return false;
        continue;
      }
      if (rc < 0) return false;
      if (p.etat->appliquer(ev)) change = true;
      if (!entree_notee && (ev.type == EV_KEY || ev.type == EV_ABS)) {
        evenements.push_back({EvenementSource::Genre::entree, p.id, decrire(ev)});
        entree_notee = true;
      }
    }
    // The slice is used up but the pad is fine; what remains is read on a later call.
    return true;
  }

  udev* udev_;
  udev_monitor* moniteur_;
  std::vector<std::unique_ptr<Peripherique>> pads_;
  std::vector<EvenementSource> en_attente_;  // the pads found at creation
};

}  // namespace

Ou<std::unique_ptr<SourceManettes>> creer_source_evdev() {
  udev* u = udev_new();
  if (u == nullptr) return erreur("udev_new a échoué");
  // The "udev" channel delivers events after the rules have run, so ID_INPUT_JOYSTICK is already
  // set. The "kernel" channel would deliver them before.
  udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
  if (m == nullptr) {
    udev_unref(u);
    return erreur("moniteur udev indisponible");
  }
  // Set before receiving is enabled, so that other subsystems' events do not enter the queue.
  udev_monitor_filter_add_match_subsystem_devtype(m, "input", nullptr);
  if (udev_monitor_enable_receiving(m) < 0) {
    udev_monitor_unref(m);
    udev_unref(u);
    return erreur("moniteur udev : réception impossible");
  }
  // The monitor's socket must not block the reader.
  const int fd = udev_monitor_get_fd(m);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // From here the source owns both u and m, so the error paths above are the only ones that
  // release them by hand.
  return std::unique_ptr<SourceManettes>(new SourceEvdev(u, m));
}

}  // namespace kivo::features::input_viewer
