/*
 * Runs a small social network inside the test process: a JSON API over HTTP or HTTPS plus a
 * WebSocket per connected client, with its data held in memory. The constructor opens the listener
 * and starts one thread, and that thread alone runs the coroutines and touches the shared maps.
 * Each connection goes through `session`, which logs the request, applies a matching rule if there
 * is one, then either upgrades to a WebSocket or asks `traiter` for the answer. Messages to
 * clients are queued on their `Session`, and a writer coroutine sends them in order. Test controls
 * reach the same state by hopping onto the server thread with `sur_fil` and waiting for the
 * result.
 */
#include "faux/faux_reseau_social.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "commun/encodage.h"
#include "faux/certificat_test.h"
#include "faux/ecoute_locale.h"

namespace kivo::faux {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace asio::experimental::awaitable_operators;

namespace {

// Works byte by byte. The cast to unsigned char is required because `std::tolower` is undefined
// for negative values, which the bytes of accented letters can be.
std::string minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Returns the decoded value of the first matching key. In "/profile?u=u2&x", "u" gives "u2", while
// "x" gives an empty string, just as an absent key does, so callers that must tell them apart look
// at the target themselves.
std::string parametre(const std::string& cible, const std::string& cle) {
  const auto q = cible.find('?');
  if (q == std::string::npos) return {};
  std::string_view reste(cible);
  reste.remove_prefix(q + 1);
  while (!reste.empty()) {
    auto fin = reste.find('&');
    auto paire = reste.substr(0, fin);
    auto egal = paire.find('=');
    // Without '=', `egal` is npos and the whole pair is taken as the key.
    if (encodage::url_decoder(paire.substr(0, egal)) == cle)
      return egal == std::string_view::npos ? std::string() : encodage::url_decoder(paire.substr(egal + 1));
    if (fin == std::string_view::npos) break;
    reste.remove_prefix(fin + 1);
  }
  return {};
}

struct Reponse {
  int statut = 200;
  std::string corps;
  std::string type = "application/json";
};
Reponse ok(json v) { return {200, v.dump()}; }
Reponse refus(int statut, const std::string& message) { return {statut, json{{"error", message}}.dump()}; }

// The one file part named "file" of a multipart body.
std::optional<std::string> partie_fichier(const std::string& type, const std::string& corps) {
  const auto b = type.find("boundary=");
  if (b == std::string::npos) return std::nullopt;
  // 9 is the length of "boundary=".
  std::string frontiere = type.substr(b + 9);
  // A quoted boundary ends at its closing quote, whatever parameters follow. For "abc" in quotes
  // the closing quote is at index 4, so 3 characters are kept from index 1.
  if (!frontiere.empty() && frontiere.front() == '"') frontiere = frontiere.substr(1, frontiere.find('"', 1) - 1);
  const std::string sep = "--" + frontiere;
  std::size_t pos = corps.find(sep);
  while (pos != std::string::npos) {
    // The 2 skips the line break after the delimiter. After the closing delimiter no blank line
    // follows, so the search for the end of the headers fails and the function returns nothing.
    const auto debut_tetes = pos + sep.size() + 2;
    const auto fin_tetes = corps.find("\r\n\r\n", debut_tetes);
    if (fin_tetes == std::string::npos) return std::nullopt;
    // The line break before the next delimiter belongs to the delimiter, not to the content. An
    // empty file is therefore found right at `fin_tetes + 4` and yields an empty string rather
    // than nothing.
    const auto suivant = corps.find("\r\n" + sep, fin_tetes + 4);
    if (suivant == std::string::npos) return std::nullopt;
    if (corps.substr(debut_tetes, fin_tetes - debut_tetes).find("name=\"file\"") != std::string::npos)
      return corps.substr(fin_tetes + 4, suivant - fin_tetes - 4);
    // Moves past the line break onto the "--" itself, so that the next turn computes its offsets
    // as the first one did.
    pos = suivant + 2;
  }
  return std::nullopt;
}

// One open WebSocket. Other code never writes to the socket directly: it fills `file` or sets
// `fermeture` or `coupure`, then calls `reveiller` so that `ecrire_ws` looks at them.
struct Session {
  explicit Session(asio::io_context& c) : signal(c) {}
  std::string id;  // the user
  std::string jeton;
  std::deque<std::string> file;
  // Used as a wake-up signal rather than a clock: the writer sleeps on it and a cancel ends the
  // sleep.
  asio::steady_timer signal;
  std::optional<std::uint16_t> fermeture;
  bool coupure = false;
  // Does nothing when the writer is not sleeping. No wake-up is lost, since the writer checks the
  // flags and the queue again before each sleep, on the same thread.
  void reveiller() { signal.cancel(); }
};

// An empty `avatar_url` means that no picture was uploaded; the JSON answers then carry null in
// its place.
struct Utilisateur {
  std::string id, nom, mot_de_passe, bio, couleur = "#8b5cf6", avatar_url, cree;
  bool visible = true;
  bool present = false;  // a presence report or the control, besides open sockets
  std::string avatar;    // the stored picture
};

// Exists only while pending: accepting, rejecting or cancelling a request erases it.
struct Demande {
  std::int64_t id;
  std::string de, vers, cree;
};

// A co-stream room: the creator's offer for one friend, the friend's answer
// once joined, and every candidate either member sent (REST or socket).
struct Salon {
  std::string id, createur, invite, cree;
  json offer, answer;
  bool rejoint = false, ferme = false;
  std::vector<std::pair<std::string, json>> candidats;  // {sender, candidate}
  bool membre(const std::string& u) const { return u == createur || u == invite; }
  // Expects a member. Any id but the creator's returns the creator, so membership is checked
  // first, through `salon_de`.
  const std::string& autre(const std::string& u) const { return u == createur ? invite : createur; }
};

// A room call refused: the status and the French text the user reads.
struct RefusSalon {
  int statut;
  std::string message;
};

}  // namespace

// The whole server state, kept apart from the public class. Apart from the certificate, the TLS
// context and the port, which are set before the thread starts, it must be used on the server
// thread.
struct FauxReseauSocial::Etat {
  std::optional<CertificatTest> certificat;
  std::unique_ptr<asio::ssl::context> tls;
  // Declared before the acceptor and the sessions, whose sockets and timers are bound to it, so
  // that it is destroyed after them.
  asio::io_context contexte;
  tcp::acceptor accepteur{contexte};
  std::thread fil;
  std::uint16_t port = 0;

  // Touched on the server's thread only (controls hop onto it).
  std::map<std::string, Utilisateur> utilisateurs;
  std::map<std::string, std::string> jetons;  // token -> user id
  // Every token issued, in order. Logging out or revoking removes a token from `jetons` but not
  // from here.
  std::vector<std::string> emis;
  std::map<std::int64_t, std::pair<std::string, std::string>> amities;
  std::map<std::int64_t, Demande> demandes;
  std::map<std::string, Salon> salons;
  // One counter shared by friendships, requests and avatar addresses, so a friendship and a
  // request never have the same id.
  std::int64_t prochain = 1;
  int prochain_utilisateur = 1;
  // Kept in the order they were added, which matters because `reglage` reads them from the end.
  std::vector<std::pair<std::pair<std::string, std::string>, ReglageRoute>> reglages;
  std::vector<RequeteReseau> journal;
  std::vector<std::pair<std::string, std::string>> recues_ws;
  // Only sockets whose token was accepted are here. Presence is counted from this set, so joining
  // or leaving it can change who is online.
  std::set<std::shared_ptr<Session>> sessions;

  // Runs `f` on the server thread and blocks until it is done; an exception thrown by `f` comes
  // out of `get` in the caller. Calling it from the server thread itself would deadlock, as the
  // posted task could never start. The task is captured by reference, which relies on `get`
  // keeping this frame in place until the result is set.
  template <class F>
  auto sur_fil(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> t(std::move(f));
    auto futur = t.get_future();
    asio::post(contexte, [&t] { t(); });
    return futur.get();
  }

  std::string base() const { return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port); }
  // A constant, so that creation times are the same on every run.
  static std::string maintenant() { return "2026-01-01T00:00:00Z"; }

  // --- Users and presence ---
  std::pair<std::string, std::string> creer(const std::string& nom, const std::string& mdp) {
    // Checks neither the name nor the password. /register does so before calling it, whereas
    // `creer_utilisateur` comes straight here and can create accounts that the route would refuse.
    Utilisateur u;
    u.id = "u" + std::to_string(prochain_utilisateur++);
    u.nom = nom;
    u.mot_de_passe = mdp;
    u.cree = maintenant();
    // Copied before the move below, which leaves `u` without a dependable id.
    const auto id = u.id;
    utilisateurs[id] = std::move(u);
    return {id, jeton(id)};
  }
  // Adds a token without cancelling earlier ones, so a user can be logged in several times. 24
  // random bytes give 48 hexadecimal digits.
  std::string jeton(const std::string& id) {
    std::string j = encodage::hex(encodage::octets_aleatoires(24));
    jetons[j] = id;
    emis.push_back(j);
    return j;
  }
  // Ignores case, so an existing "Alice" makes "alice" a taken name and also lets it log in. The
  // pointer stays valid because users are never erased and a map does not move its entries.
  const Utilisateur* par_nom(const std::string& nom) const {
    for (const auto& [id, u] : utilisateurs)
      if (minuscules(u.nom) == minuscules(nom)) return &u;
    return nullptr;
  }
  int nombre_sockets(const std::string& id) const {
    return static_cast<int>(std::count_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s->id == id; }));
  }
  // A user is online through the presence flag or through at least one open socket; an unknown id
  // is offline.
  bool en_ligne(const std::string& id) const {
    auto it = utilisateurs.find(id);
    return it != utilisateurs.end() && (it->second.present || nombre_sockets(id) > 0);
  }
  // Each friendship is stored once, as a pair in either order, so both ends have to be compared.
  std::vector<std::string> amis_de(const std::string& id) const {
    std::vector<std::string> l;
    for (const auto& [fid, p] : amities) {
      if (p.first == id) l.push_back(p.second);
      if (p.second == id) l.push_back(p.first);
    }
    return l;
  }
  bool amis(const std::string& a, const std::string& b) const {
    auto l = amis_de(a);
    return std::find(l.begin(), l.end(), b) != l.end();
  }
  // The status is worked out at the time of the call, so a profile is a snapshot and not a live
  // view.
  json profil(const Utilisateur& u) const {
    json p = {{"id", u.id}, {"username", u.nom}, {"bio", u.bio}, {"couleurAccent", u.couleur},
              {"visible", u.visible}, {"statut", en_ligne(u.id) ? "online" : "offline"}, {"createdAt", u.cree}};
    p["avatarUrl"] = u.avatar_url.empty() ? json() : json(u.avatar_url);
    return p;
  }
  // Every socket of the user gets its own copy. With no socket open the message is dropped, not
  // kept for later.
  void envoyer(const std::string& id, const json& message) {
    for (const auto& s : sessions)
      if (s->id == id) {
        s->file.push_back(message.dump());
        s->reveiller();
      }
  }
  // Tells the user's friends that they came or went.
  void annoncer(const std::string& id, bool arrive) {
    // Throws for an unknown id, so callers pass an existing user. An arrival carries the picture
    // address and colour, a departure only the id and name.
    const auto& u = utilisateurs.at(id);
    json data = arrive ? json{{"userId", u.id}, {"username", u.nom}, {"avatarUrl", u.avatar_url}, {"couleurAccent", u.couleur}}
                       : json{{"userId", u.id}, {"username", u.nom}};
    for (const auto& ami : amis_de(id)) envoyer(ami, {{"type", arrive ? "ami:online" : "ami:offline"}, {"data", data}});
  }
  void changer_presence(const std::string& id, bool present) {
    auto it = utilisateurs.find(id);
    if (it == utilisateurs.end()) return;
    // Compares the state before and after because the flag alone does not decide. If a socket is
    // open, clearing the flag leaves the user online on both sides of the change, and friends are
    // told nothing.
    const bool avant = en_ligne(id);
    it->second.present = present;
    if (avant != en_ligne(id)) annoncer(id, !avant);
  }
  void revoquer(const std::string& id) {
    // Forgets the tokens first, so that a client which reconnects with the old one is turned away.
    // Its open sockets then close with 4001, the same code that `websocket_de` gives to an unknown
    // token.
    std::erase_if(jetons, [&](const auto& p) { return p.second == id; });
    for (const auto& s : sessions)
      if (s->id == id) {
        s->fermeture = 4001;
        s->reveiller();
      }
  }

  // --- HTTP API ---
  std::optional<std::string> acteur(const RequeteReseau& r) const {
    auto a = r.entete("Authorization");
    // "Bearer " is 7 characters long, hence the `substr(7)` below. A missing header, another
    // scheme and an unknown token all give no user.
    if (!a || !a->starts_with("Bearer ")) return std::nullopt;
    auto it = jetons.find(a->substr(7));
    if (it == jetons.end()) return std::nullopt;
    return it->second;
  }

  // Answers one HTTP request by trying the routes in order. Avatars, registration and login come
  // first because they work without a token; everything after them requires one. It runs without
  // suspending, so a request sees no half-made change from another.
  Reponse traiter(const RequeteReseau& r) {
    const auto& m = r.methode;
    const auto& c = r.chemin;
    if (m == "GET" && c.starts_with("/avatars/")) {
      // Finds the owner by looking for the path inside the stored address. A new upload changes
      // that address, so the previous one then gets 404.
      for (const auto& [id, u] : utilisateurs)
        if (!u.avatar_url.empty() && u.avatar_url.find(c) != std::string::npos) return {200, u.avatar, "image/jpeg"};
      return refus(404, "Image introuvable");
    }
    if (m == "POST" && (c == "/register" || c == "/login")) {
      // With `false` as third argument, malformed JSON gives a discarded value instead of an
      // exception. `is_object` must be tested first, since `value` throws on anything but an
      // object.
      auto corps = json::parse(r.corps, nullptr, false);
      if (!corps.is_object() || !corps.value("username", json()).is_string() || !corps.value("password", json()).is_string())
        return refus(400, "Requête invalide");
      const std::string nom = corps["username"], mdp = corps["password"];
      if (c == "/login") {
        const auto* u = par_nom(nom);
        // An unknown name and a wrong password get the same answer.
        if (u == nullptr || u->mot_de_passe != mdp) return refus(401, "Nom d'utilisateur ou mot de passe incorrect");
        return ok({{"ok", true}, {"token", jeton(u->id)}, {"userId", u->id}, {"username", u->nom}});
      }
      // Lengths are in bytes. In the default C locale `isalnum` accepts only ASCII letters and
      // digits, so for an accepted name bytes and characters are the same number.
      const bool nom_valide = nom.size() >= 3 && nom.size() <= 20 && std::all_of(nom.begin(), nom.end(), [](char ch) {
                                return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-';
                              });
      if (!nom_valide) return refus(400, "Nom d'utilisateur invalide (3-20 caractères : lettres, chiffres, _ ou -)");
      if (mdp.size() < 6) return refus(400, "Mot de passe trop court (minimum 6 caractères)");
      if (par_nom(nom) != nullptr) return refus(409, "Ce nom d'utilisateur est déjà pris");
      auto [id, j] = creer(nom, mdp);
      return ok({{"ok", true}, {"token", j}, {"userId", id}, {"username", nom}});
    }

    const auto moi = acteur(r);
    if (!moi) return refus(401, "Session invalide ou expirée");
    auto& u = utilisateurs.at(*moi);
    // Parsed for all the routes below, even those with no body. An empty or malformed body is
    // simply not an object, which each route that needs one checks for itself.
    auto corps = json::parse(r.corps, nullptr, false);
    // Accepts JSON integers only: 3 passes, "3" and 3.5 do not.
    auto entier = [&](const char* cle) -> std::optional<std::int64_t> {
      if (!corps.is_object() || !corps.contains(cle) || !corps[cle].is_number_integer()) return std::nullopt;
      return corps[cle].get<std::int64_t>();
    };

    if (m == "GET" && c == "/me") return ok({{"ok", true}, {"userId", u.id}, {"username", u.nom}});
    if (m == "POST" && c == "/logout") {
      // The header is known to be there, since `acteur` has just read the token from it. Only this
      // token is dropped; the user's other tokens and open sockets are untouched.
      jetons.erase(r.entete("Authorization")->substr(7));
      return ok({{"ok", true}});
    }
    if (m == "GET" && c == "/profile") {
      if (r.cible.find("u=") == std::string::npos) return ok({{"profile", profil(u)}});
      auto it = utilisateurs.find(parametre(r.cible, "u"));
      if (it == utilisateurs.end()) return refus(404, "Utilisateur introuvable");
      return ok({{"profile", profil(it->second)}});
    }
    if (m == "PUT" && c == "/profile") {
      if (!corps.is_object()) return refus(400, "Requête invalide");
      // Fields absent from the body keep their value. The limit of 480 counts bytes, so 240
      // letters of two bytes each just fit.
      if (corps.contains("bio")) {
        if (!corps["bio"].is_string() || corps["bio"].get<std::string>().size() > 480) return refus(400, "Bio invalide");
        u.bio = corps["bio"];
      }
      if (corps.contains("couleurAccent")) {
        if (!corps["couleurAccent"].is_string()) return refus(400, "Couleur invalide");
        u.couleur = corps["couleurAccent"];
      }
      if (corps.contains("visible")) {
        if (!corps["visible"].is_boolean()) return refus(400, "Visibilité invalide");
        u.visible = corps["visible"];
      }
      return ok({{"profile", profil(u)}});
    }
    if (m == "POST" && c == "/avatar") {
      auto image = partie_fichier(r.entete("Content-Type").value_or(""), r.corps);
      if (!image) return refus(400, "Fichier manquant");
      u.avatar = *image;
      // The counter gives each upload a new address, so a client that keeps images by address
      // fetches the new picture.
      u.avatar_url = base() + "/avatars/" + u.id + "-" + std::to_string(prochain++) + ".jpg";
      return ok({{"avatarUrl", u.avatar_url}});
    }
    if (m == "GET" && c == "/search") {
      const auto q = minuscules(parametre(r.cible, "q"));
      json l = json::array();
      for (const auto& [id, v] : utilisateurs)
        if (id != u.id && v.visible && !q.empty() && minuscules(v.nom).find(q) != std::string::npos) l.push_back(profil(v));
      return ok({{"results", l}});
    }
    if (m == "GET" && c == "/friends") {
      json l = json::array();
      for (const auto& [fid, p] : amities) {
        if (p.first != u.id && p.second != u.id) continue;
        auto f = profil(utilisateurs.at(p.first == u.id ? p.second : p.first));
        f["friendshipId"] = fid;
        l.push_back(f);
      }
      return ok({{"friends", l}});
    }
    if (m == "DELETE" && c == "/friends") {
      const auto texte = parametre(r.cible, "id");
      std::int64_t id = 0;
      // `stoll` throws both on text that is not a number, including an absent id, and on a number
      // too large; either becomes a 400.
      try {
        id = std::stoll(texte);
      } catch (...) {
        return refus(400, "Identifiant invalide");
      }
      auto it = amities.find(id);
      if (it == amities.end()) return refus(404, "Amitié introuvable");
      if (it->second.first != u.id && it->second.second != u.id) return refus(403, "Cette amitié ne vous concerne pas");
      amities.erase(it);
      return ok({{"ok", true}});
    }
    if (m == "GET" && c == "/online") {
      json l = json::array();
      // Covers all the users, friends or not, and the caller too.
      for (const auto& [id, v] : utilisateurs)
        if (en_ligne(id)) l.push_back(profil(v));
      return ok({{"online", l}});
    }
    if (m == "POST" && c == "/presence") {
      // The type must be a string, but its value is not used. The flag set here stays until the
      // `presence` control clears it; neither logging out nor closing a socket does.
      if (!corps.is_object() || !corps.value("type", json()).is_string()) return refus(400, "Type de connexion manquant");
      changer_presence(u.id, true);
      return ok({{"ok", true}});
    }
    if (m == "GET" && c == "/friends/requests") {
      json recues = json::array(), envoyees = json::array();
      for (const auto& [id, d] : demandes) {
        const auto& de = utilisateurs.at(d.de);
        const auto& vers = utilisateurs.at(d.vers);
        json e = {{"id", d.id}, {"fromUserId", de.id}, {"fromUsername", de.nom}, {"fromCouleur", de.couleur},
                  {"toUserId", vers.id}, {"toUsername", vers.nom}, {"createdAt", d.cree}};
        e["fromAvatar"] = de.avatar_url.empty() ? json() : json(de.avatar_url);
        e["toAvatar"] = vers.avatar_url.empty() ? json() : json(vers.avatar_url);
        if (d.vers == u.id) recues.push_back(e);
        if (d.de == u.id) envoyees.push_back(e);
      }
      return ok({{"recues", recues}, {"envoyees", envoyees}});
    }
    if (m == "POST" && c == "/friends/request") {
      if (!corps.is_object() || !corps.value("toUserId", json()).is_string()) return refus(400, "toUserId manquant");
      const std::string vers = corps["toUserId"];
      if (!utilisateurs.contains(vers)) return refus(404, "Utilisateur introuvable");
      if (vers == u.id) return refus(400, "Impossible de s'ajouter soi-même");
      if (amis(u.id, vers)) return refus(409, "Déjà ami avec cet utilisateur");
      // Looks in both directions, so two users never have more than one request between them,
      // whoever asked first.
      for (const auto& [id, d] : demandes)
        if ((d.de == u.id && d.vers == vers) || (d.de == vers && d.vers == u.id))
          return refus(409, "Une demande est déjà en cours");
      const auto id = prochain++;
      demandes[id] = {id, u.id, vers, maintenant()};
      return ok({{"ok", true}, {"requestId", id}});
    }
    if (m == "POST" && (c == "/friends/accept" || c == "/friends/reject" || c == "/friends/cancel")) {
      auto id = entier("requestId");
      if (!id) return refus(400, "requestId manquant");
      auto it = demandes.find(*id);
      if (it == demandes.end()) return refus(404, "Demande introuvable");
      // A copy, because the entry is erased before the two ids are used for the friendship and the
      // messages.
      const auto d = it->second;
      // Only the addressee answers a request; only its sender withdraws it.
      const auto& habilite = c == "/friends/cancel" ? d.de : d.vers;
      if (habilite != u.id) return refus(403, "Cette demande ne vous appartient pas");
      demandes.erase(it);
      if (c == "/friends/accept") {
        amities[prochain++] = {d.de, d.vers};
        // Each side is told about the other if that other is online. When both are, two messages
        // leave; when only the sender is, only the addressee gets one.
        if (en_ligne(d.de)) envoyer(d.vers, {{"type", "ami:online"}, {"data", {{"userId", d.de}, {"username", utilisateurs.at(d.de).nom}}}});
        if (en_ligne(d.vers)) envoyer(d.de, {{"type", "ami:online"}, {"data", {{"userId", d.vers}, {"username", utilisateurs.at(d.vers).nom}}}});
      }
      return ok({{"ok", true}});
    }
    if (c == "/salons" || c.starts_with("/salons/") || c == "/signaling") return traiter_salon(r, u, corps);
    return refus(404, "Route inconnue");
  }

  // --- Co-stream rooms ---
  std::optional<std::int64_t> lier(const std::string& a, const std::string& b) {
    // Gives back the id of an existing friendship instead of adding a second one, whichever way
    // round it was stored. The same id twice or an unknown user gives nothing.
    if (a == b || !utilisateurs.contains(a) || !utilisateurs.contains(b)) return std::nullopt;
    for (const auto& [fid, p] : amities)
      if ((p.first == a && p.second == b) || (p.first == b && p.second == a)) return fid;
    const auto id = prochain++;
    amities[id] = {a, b};
    return id;
  }

  // The room `salonId` as `moi` may act on it: it exists and `moi` is one of its two members.
  std::variant<Salon*, RefusSalon> salon_de(const std::string& salonId, const std::string& moi) {
    // An unknown room gives 404 and a room of other people 403. The pointer returned stays valid,
    // as rooms are never erased from the map, only marked as closed.
    auto it = salons.find(salonId);
    if (it == salons.end()) return RefusSalon{404, "Salon introuvable"};
    if (!it->second.membre(moi)) return RefusSalon{403, "Ce salon ne vous concerne pas"};
    return &it->second;
  }

  // Ends the room and tells the other member; a room already ended stays quiet.
  void fermer_salon(Salon& salon, const std::string& moi) {
    // The room stays in the map with its flag set, so later calls on it can answer 410 rather than
    // 404.
    if (salon.ferme) return;
    salon.ferme = true;
    envoyer(salon.autre(moi), {{"type", "webrtc:closed"}, {"data", {{"salonId", salon.id}}}});
  }

  void relayer_candidat(Salon& salon, const std::string& moi, const json& candidat) {
    // Stored as well as pushed: a member without a socket reads the candidate later with GET
    // /signaling, and one with a socket can receive it both ways.
    salon.candidats.emplace_back(moi, candidat);
    envoyer(salon.autre(moi), {{"type", "webrtc:ice-candidate"}, {"data", {{"salonId", salon.id}, {"candidate", candidat}}}});
  }

  json en_attente(const Salon& salon) const {
    const auto& c = utilisateurs.at(salon.createur);
    json e = {{"salonId", salon.id}, {"createurId", c.id}, {"createurUsername", c.nom},
              {"createurCouleur", c.couleur}, {"offer", salon.offer}, {"createdAt", salon.cree}};
    e["createurAvatar"] = c.avatar_url.empty() ? json() : json(c.avatar_url);
    return e;
  }

  Reponse traiter_salon(const RequeteReseau& r, const Utilisateur& u, const json& corps) {
    const auto& m = r.methode;
    const auto& c = r.chemin;
    auto chaine = [&](const char* cle) -> std::optional<std::string> {
      if (!corps.is_object() || !corps.contains(cle) || !corps[cle].is_string()) return std::nullopt;
      return corps[cle].get<std::string>();
    };
    // Tests presence only. An offer, answer or candidate may be any JSON value, null included, and
    // is kept or relayed unchanged.
    auto present = [&](const char* cle) { return corps.is_object() && corps.contains(cle); };
    if (m == "GET" && c == "/salons/pending") {
      // Only the invited friend sees a room, and only until it joins or the room ends.
      json l = json::array();
      for (const auto& [id, salon] : salons)
        if (salon.invite == u.id && !salon.rejoint && !salon.ferme) l.push_back(en_attente(salon));
      return ok({{"salons", l}});
    }
    if (m == "GET" && c == "/signaling") {
      if (r.cible.find("salonId=") == std::string::npos) return refus(400, "salonId manquant");
      auto s = salon_de(parametre(r.cible, "salonId"), u.id);
      if (auto* e = std::get_if<RefusSalon>(&s)) return refus(e->statut, e->message);
      // The candidates meant for the caller: those the other member sent.
      json l = json::array();
      for (const auto& [de, candidat] : std::get<Salon*>(s)->candidats)
        if (de != u.id) l.push_back(candidat);
      return ok({{"candidates", l}});
    }
    if (m != "POST") return refus(404, "Route inconnue");
    if (!corps.is_object()) return refus(400, "Requête invalide");
    if (c == "/salons") {
      const auto pair = chaine("peerId");
      if (!pair) return refus(400, "peerId manquant");
      if (!present("offer")) return refus(400, "offer manquante");
      // The order of these checks decides the status: an unknown peer gets 404 before the
      // friendship test could give 403.
      if (!utilisateurs.contains(*pair)) return refus(404, "Utilisateur introuvable");
      if (*pair == u.id) return refus(400, "Impossible de lancer un co-stream avec soi-même");
      if (!amis(u.id, *pair)) return refus(403, "Le co-stream est réservé à vos amis");
      Salon salon;
      salon.id = "salon_" + encodage::hex(encodage::octets_aleatoires(8));
      salon.createur = u.id;
      salon.invite = *pair;
      salon.offer = corps["offer"];
      salon.cree = maintenant();
      // Copied before the room is moved into the map. No message is sent to the friend, who finds
      // the room through /salons/pending.
      const auto id = salon.id;
      salons[id] = std::move(salon);
      return ok({{"salonId", id}});
    }
    const auto salonId = chaine("salonId");
    if (!salonId) return refus(400, "salonId manquant");
    auto s = salon_de(*salonId, u.id);
    if (auto* e = std::get_if<RefusSalon>(&s)) return refus(e->statut, e->message);
    Salon& salon = *std::get<Salon*>(s);
    // Handled before the closed-room test below, so that closing twice succeeds both times while
    // joining or signalling afterwards gets 410.
    if (c == "/salons/close") {
      fermer_salon(salon, u.id);
      return ok({{"ok", true}});
    }
    if (salon.ferme) return refus(410, "Ce salon est fermé");
    if (c == "/salons/join") {
      if (!present("answer")) return refus(400, "answer manquante");
      // The creator passes the membership test but is refused here: only the invited friend joins,
      // and only once.
      if (salon.invite != u.id) return refus(403, "Seul l'ami invité peut rejoindre ce salon");
      if (salon.rejoint) return refus(409, "Salon déjà rejoint");
      salon.answer = corps["answer"];
      salon.rejoint = true;
      return ok({{"ok", true}});
    }
    if (c == "/signaling") {
      if (!present("candidate")) return refus(400, "candidate manquant");
      relayer_candidat(salon, u.id, corps["candidate"]);
      return ok({{"ok", true}});
    }
    return refus(404, "Route inconnue");
  }

  // A signalling message from a socket: relayed to the other member, or
  // answered with "error"; the sender is the socket's user, whatever the data says.
  void signal_ws(const std::shared_ptr<Session>& s, const std::string& type, const json& data) {
    // Replies on the socket that sent the message, not on the user's other sockets.
    auto repondre = [&](const std::string& message) {
      s->file.push_back(json{{"type", "error"}, {"data", {{"message", message}}}}.dump());
      s->reveiller();
    };
    if (!data.is_object() || !data.contains("salonId") || !data["salonId"].is_string()) return repondre("salonId manquant");
    auto r = salon_de(data["salonId"].get<std::string>(), s->id);
    if (auto* e = std::get_if<RefusSalon>(&r)) return repondre(e->message);
    Salon& salon = *std::get<Salon*>(r);
    // A member still signalling a room the other just ended: nothing to do.
    if (salon.ferme) return;
    if (type == "webrtc:close") return fermer_salon(salon, s->id);
    if (type == "webrtc:ice-candidate") {
      if (!data.contains("candidate")) return repondre("candidate manquant");
      return relayer_candidat(salon, s->id, data["candidate"]);
    }
    // An absent role becomes null, which equals neither accepted text and so gives the error
    // below.
    const json role = data.value("role", json());
    if (!data.contains("sdp") || (role != "offer" && role != "answer")) return repondre("Renégociation invalide");
    // Relayed but not stored, unlike a candidate: if the other member has no socket open, it is
    // lost.
    envoyer(salon.autre(s->id),
            {{"type", "webrtc:renegotiate"}, {"data", {{"salonId", salon.id}, {"sdp", data["sdp"]}, {"role", role}}}});
  }

  // Reads from the newest rule to the oldest, so a later one wins. With ("*", "*") added first and
  // ("GET", "/me") second, GET /me takes the second and any other request the first. Paths are
  // compared without their query.
  std::optional<ReglageRoute> reglage(const RequeteReseau& r) const {
    for (auto it = reglages.rbegin(); it != reglages.rend(); ++it) {
      const auto& [m, c] = it->first;
      if ((m == "*" || m == r.methode) && (c == "*" || c == r.chemin)) return it->second;
    }
    return std::nullopt;
  }

  // --- WebSocket ---
  template <class Ws>
  asio::awaitable<void> lire_ws(Ws& ws, std::shared_ptr<Session> s) {
    beast::flat_buffer tampon;
    for (;;) {
      auto [ec, n] = co_await ws.async_read(tampon, asio::as_tuple(asio::use_awaitable));
      (void)n;
      // Ends on any read error, the peer's close included. That ends the pair run by
      // `websocket_de`, and with it the writer.
      if (ec) co_return;
      std::string texte = beast::buffers_to_string(tampon.data());
      // Needed because each read appends to the buffer; without it the next message would begin
      // with this one.
      tampon.consume(tampon.size());
      recues_ws.emplace_back(s->id, texte);
      auto m = json::parse(texte, nullptr, false);
      const json type = m.is_object() ? m.value("type", json()) : json();
      if (type == "heartbeat") {
        // Goes through the queue rather than being written here, since a WebSocket stream allows
        // only one write at a time and `ecrire_ws` owns it.
        s->file.push_back(json{{"type", "heartbeat:ack"}, {"data", json::object()}}.dump());
        s->reveiller();
      } else if (type == "webrtc:ice-candidate" || type == "webrtc:renegotiate" || type == "webrtc:close") {
        signal_ws(s, type.get<std::string>(), m.value("data", json()));
      } else if (!type.is_string()) {
        s->file.push_back(json{{"type", "error"}, {"data", {{"message", "Message invalide"}}}}.dump());
        s->reveiller();
      }
    }
  }

  template <class Ws>
  asio::awaitable<void> ecrire_ws(Ws& ws, std::shared_ptr<Session> s) {
    for (;;) {
      // Looks at the cut first, then at the queue, then at the close. A cut therefore drops what
      // is still queued, while a close waits until all of it has been sent.
      if (s->coupure) {
        // Closes the TCP socket with no close frame, so the peer sees a broken connection.
        beast::get_lowest_layer(ws).close();
        co_return;
      }
      if (s->file.empty() && s->fermeture) {
        auto [ec] = co_await ws.async_close(websocket::close_reason(*s->fermeture), asio::as_tuple(asio::use_awaitable));
        (void)ec;
        // Waits for the reader to see the peer's answer.
        asio::steady_timer t(contexte, std::chrono::seconds(2));
        // Two seconds at most: if the reader ends first, this wait is cancelled along with the
        // writer.
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      if (s->file.empty()) {
        // Stands for "until woken". If the day did run out, the loop would simply check again and
        // go back to sleep.
        s->signal.expires_after(std::chrono::hours(24));
        co_await s->signal.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      // Taken out of the queue before the write, since other code may add to the queue during it.
      // The string must live until the write ends, because `asio::buffer` does not copy it.
      std::string t = std::move(s->file.front());
      s->file.pop_front();
      ws.text(true);
      auto [ec, n] = co_await ws.async_write(asio::buffer(t), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) co_return;
    }
  }

  template <class Flux>
  asio::awaitable<void> websocket_de(Flux& flux, bhttp::request<bhttp::string_body> req) {
    websocket::stream<Flux&> ws(flux);
    // The handshake request is passed in because the HTTP parser has already taken it off the
    // stream.
    auto [ec] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto s = std::make_shared<Session>(contexte);
    s->jeton = parametre(std::string(req.target()), "token");
    auto it = jetons.find(s->jeton);
    if (it == jetons.end()) {
      // A token the service does not know: the client must not come back with it.
      auto [e] = co_await ws.async_close(websocket::close_reason(4001), asio::as_tuple(asio::use_awaitable));
      (void)e;
      beast::flat_buffer b;
      co_await ws.async_read(b, asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    s->id = it->second;
    // Read before the insertion below, which by itself puts the user online. Friends are thus told
    // of the first socket only, not of a second one.
    const bool deja = en_ligne(s->id);
    sessions.insert(s);
    json presents = json::array();
    for (const auto& ami : amis_de(s->id))
      if (en_ligne(ami)) presents.push_back({{"id", ami}});
    // These two are queued before the writer starts, and nothing suspends since the insertion, so
    // "connected" and then "amis:online" are the first frames a client receives.
    s->file.push_back(json{{"type", "connected"}, {"data", {{"userId", s->id}}}}.dump());
    s->file.push_back(json{{"type", "amis:online"}, {"data", {{"online", presents}}}}.dump());
    if (!deja) annoncer(s->id, true);
    // Runs the reader and the writer together; when either ends, the other is cancelled.
    co_await (lire_ws(ws, s) || ecrire_ws(ws, s));
    // Must come before the test below, or this socket would still count and the user would never
    // appear to leave. If another one is open, friends are told nothing.
    sessions.erase(s);
    if (!en_ligne(s->id)) annoncer(s->id, false);
  }

  template <class Flux>
  asio::awaitable<void> session(Flux& flux) {
    // Shared by all the requests of the connection, since a read may already have taken in the
    // start of the next one.
    beast::flat_buffer tampon;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> lecteur;
      // 16 MiB, that is 16,777,216 bytes. A larger body makes the read fail, and the connection
      // ends without an answer.
      lecteur.body_limit(16 * 1024 * 1024);
      auto [ec, n] = co_await bhttp::async_read(flux, tampon, lecteur, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) co_return;
      auto req = lecteur.release();
      RequeteReseau r;
      r.methode = std::string(req.method_string());
      r.cible = std::string(req.target());
      // Without '?', `find` gives npos and the whole target is the path.
      r.chemin = r.cible.substr(0, r.cible.find('?'));
      if (const auto q = r.cible.find('?'); q != std::string::npos) r.requete = r.cible.substr(q + 1);
      for (const auto& champ : req) r.entetes.emplace_back(std::string(champ.name_string()), std::string(champ.value()));
      r.corps = req.body();
      // Logged before any rule applies, so the journal also holds the requests that are refused,
      // delayed or upgraded.
      journal.push_back(r);
      // A bent "/" refuses the socket's handshake too.
      if (websocket::is_upgrade(req) && !reglage(r)) {
        co_await websocket_de(flux, std::move(req));
        co_return;
      }

      // A copy, so clearing the rules during a wait does not alter the answer already chosen.
      auto reg = reglage(r);
      Reponse rep;
      // The delay comes before the request is handled, so its effect on the state is delayed too.
      if (reg && reg->attente.count() > 0) {
        asio::steady_timer t(contexte, reg->attente);
        auto [e] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        if (e) co_return;
      }
      // The bytes go out exactly as given, with no status line or length added, then the
      // connection ends. The request is not handled.
      if (reg && reg->brut) {
        auto [e, m] = co_await asio::async_write(flux, asio::buffer(*reg->brut), asio::as_tuple(asio::use_awaitable));
        (void)e;
        (void)m;
        co_return;
      }
      std::vector<std::pair<std::string, std::string>> entetes;
      // A rule that is not `normal` replaces the answer, and `traiter` is not called, so the state
      // does not change. A `normal` one keeps the real answer and only adds its delays.
      if (reg && !reg->normal) {
        rep = {reg->statut, reg->corps, "application/json"};
        entetes = reg->entetes;
      } else {
        rep = traiter(r);
      }
      bhttp::response<bhttp::string_body> reponse{static_cast<bhttp::status>(rep.statut), req.version()};
      reponse.set(bhttp::field::content_type, rep.type);
      // Set after the content type, so a rule can replace that header with its own.
      for (const auto& [k, v] : entetes) reponse.set(k, v);
      reponse.body() = std::move(rep.corps);
      reponse.keep_alive(req.keep_alive());
      // Works out the length from the body, so it has to follow the assignment of the body.
      reponse.prepare_payload();
      if (reg && reg->attente_corps.count() > 0) {
        // Sends the headers, waits, then sends the body. The same serializer serves both writes
        // because it remembers that the headers have gone. The connection then ends, even if the
        // client asked to keep it.
        bhttp::response_serializer<bhttp::string_body> ser(reponse);
        auto [e1, n1] = co_await bhttp::async_write_header(flux, ser, asio::as_tuple(asio::use_awaitable));
        (void)n1;
        if (e1) co_return;
        asio::steady_timer t(contexte, reg->attente_corps);
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        auto [e2, n2] = co_await bhttp::async_write(flux, ser, asio::as_tuple(asio::use_awaitable));
        (void)e2;
        (void)n2;
        co_return;
      }
      auto [e2, n2] = co_await bhttp::async_write(flux, reponse, asio::as_tuple(asio::use_awaitable));
      (void)n2;
      if (e2 || !req.keep_alive()) co_return;
    }
  }

};

// Prepares everything before starting the thread. The accept loop is spawned first, so `run` finds
// work and does not return at once.
FauxReseauSocial::FauxReseauSocial(bool tls, std::uint16_t port, const std::vector<std::string>& noms)
    : etat_(std::make_shared<Etat>()) {
  if (tls) {
    etat_->certificat = CertificatTest::generer(noms);
    etat_->tls = contexte_tls(*etat_->certificat);
  }
  etat_->port = ecouter_local(etat_->accepteur, port, "FauxReseauSocial");
  // A plain pointer, not a shared one: the state owns the context, which owns the coroutines, so a
  // shared pointer held by them would keep the state alive for ever.
  auto* e = etat_.get();
  asio::co_spawn(e->contexte,
                 accepter_connexions(e->accepteur, e->tls.get(), [e](auto& flux) { return e->session(flux); }),
                 asio::detached);
  etat_->fil = std::thread([e = etat_.get()] { e->contexte.run(); });
}

FauxReseauSocial::~FauxReseauSocial() {
  // `stop` makes `run` return without finishing the pending work, and the join ensures that the
  // thread has left the state before it is destroyed.
  etat_->contexte.stop();
  if (etat_->fil.joinable()) etat_->fil.join();
}

// Read without hopping onto the server thread, as are the port and the certificate: none of them
// changes after construction.
std::string FauxReseauSocial::base() const { return etat_->base(); }
std::uint16_t FauxReseauSocial::port() const { return etat_->port; }
std::filesystem::path FauxReseauSocial::fichier_ca() const {
  // Empty in plain HTTP, where there is no certificate to trust.
  return etat_->certificat ? etat_->certificat->fichier : std::filesystem::path();
}

std::pair<std::string, std::string> FauxReseauSocial::creer_utilisateur(const std::string& nom, const std::string& mdp) {
  return etat_->sur_fil([&] { return etat_->creer(nom, mdp); });
}
// The id must be that of an existing user: it is not checked here, and handling a request made
// with the token looks the user up with `at`, which throws otherwise.
std::string FauxReseauSocial::jeton_pour(const std::string& id) {
  return etat_->sur_fil([&] { return etat_->jeton(id); });
}
void FauxReseauSocial::revoquer(const std::string& id) {
  etat_->sur_fil([&] { etat_->revoquer(id); });
}
std::optional<std::int64_t> FauxReseauSocial::rendre_amis(const std::string& a, const std::string& b) {
  return etat_->sur_fil([&] { return etat_->lier(a, b); });
}
void FauxReseauSocial::presence(const std::string& id, bool en_ligne) {
  etat_->sur_fil([&] { etat_->changer_presence(id, en_ligne); });
}
void FauxReseauSocial::regler(std::string methode, std::string chemin, ReglageRoute r) {
  etat_->sur_fil([&] { etat_->reglages.push_back({{methode, chemin}, r}); });
}
void FauxReseauSocial::oublier_reglages() {
  etat_->sur_fil([&] { etat_->reglages.clear(); });
}
void FauxReseauSocial::pousser(const std::string& id, std::string texte) {
  // The text is sent as it stands, without being parsed, so a test can push malformed JSON too.
  etat_->sur_fil([&] {
    for (const auto& s : etat_->sessions)
      if (s->id == id) {
        s->file.push_back(texte);
        s->reveiller();
      }
  });
}
void FauxReseauSocial::fermer(const std::string& id, std::uint16_t code) {
  etat_->sur_fil([&] {
    for (const auto& s : etat_->sessions)
      if (s->id == id) {
        // Messages already queued still leave before the close frame with this code.
        s->fermeture = code;
        s->reveiller();
      }
  });
}
void FauxReseauSocial::couper(const std::string& id) {
  etat_->sur_fil([&] {
    for (const auto& s : etat_->sessions)
      if (s->id == id) {
        // Ends the connection without a close frame, and what is still queued is not sent.
        s->coupure = true;
        s->reveiller();
      }
  });
}
int FauxReseauSocial::sockets(const std::string& id) const {
  return etat_->sur_fil([&] { return etat_->nombre_sockets(id); });
}
std::vector<RequeteReseau> FauxReseauSocial::requetes() const {
  // Returns a copy made on the server thread, so the caller can read it while further requests
  // arrive.
  return etat_->sur_fil([&] { return etat_->journal; });
}
std::vector<std::pair<std::string, std::string>> FauxReseauSocial::trames() const {
  return etat_->sur_fil([&] { return etat_->recues_ws; });
}
std::vector<std::string> FauxReseauSocial::secrets() const {
  return etat_->sur_fil([&] { return etat_->emis; });
}
std::optional<std::string> FauxReseauSocial::avatar(const std::string& id) const {
  // Nothing for an unknown user or one who has uploaded no picture. The test is on the address, so
  // an uploaded empty file still gives an empty string.
  return etat_->sur_fil([&]() -> std::optional<std::string> {
    auto it = etat_->utilisateurs.find(id);
    if (it == etat_->utilisateurs.end() || it->second.avatar_url.empty()) return std::nullopt;
    return it->second.avatar;
  });
}
json FauxReseauSocial::etat() const {
  // The whole picture is taken in one task on the server thread, so its four lists agree with each
  // other. Rooms already closed are still listed, with `ferme` set.
  return etat_->sur_fil([&] {
    json u = json::array(), a = json::array(), d = json::array();
    for (const auto& [id, v] : etat_->utilisateurs) u.push_back(etat_->profil(v));
    for (const auto& [id, p] : etat_->amities) a.push_back({{"id", id}, {"a", p.first}, {"b", p.second}});
    for (const auto& [id, r] : etat_->demandes) d.push_back({{"id", id}, {"de", r.de}, {"vers", r.vers}});
    json s = json::array();
    for (const auto& [id, v] : etat_->salons) {
      json c = json::array();
      for (const auto& [de, candidat] : v.candidats) c.push_back({{"de", de}, {"candidate", candidat}});
      s.push_back({{"salonId", id}, {"createur", v.createur}, {"invite", v.invite}, {"offer", v.offer},
                   {"answer", v.answer}, {"rejoint", v.rejoint}, {"ferme", v.ferme}, {"candidats", c}});
    }
    return json{{"utilisateurs", u}, {"amities", a}, {"demandes", d}, {"salons", s}};
  });
}

}  // namespace kivo::faux
