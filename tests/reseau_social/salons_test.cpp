// Co-stream rooms: the six room commands (what each reply becomes, what each
// request carries) and the fake service's rooms and signalling relay, which
// the front end's co-stream tests lean on (who may do what, who hears what).
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "commun/client_http.h"
#include "faux/faux_reseau_social.h"
#include "features_app/application_factice.h"
#include "serveur/outils.h"

using kivo::json;
using kivo::Resultat;
using kivo::faux::FauxReseauSocial;
using kivo::faux::ReglageRoute;
using ::testing::StartsWith;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Folds success and failure into one string so that a single comparison covers both. A success
// gets the "(succès) " prefix before its JSON, so a null result reads "(succès) null", while an
// error reads as its bare text.
std::string texte(const Resultat& r) { return r ? "(succès) " + r->dump() : r.error().texte(); }

// Sets the status and body and leaves the other fields of ReglageRoute at their defaults.
ReglageRoute reponse(int statut, std::string corps = "") {
  ReglageRoute r;
  r.statut = statut;
  r.corps = std::move(corps);
  return r;
}

// A candidate as browsers give it, with a nested value of every JSON type.
const json CANDIDAT = json::parse(
    R"({"candidate":"candidate:1 1 udp 2122194687 127.0.0.1 50000 typ host","sdpMid":"0","sdpMLineIndex":0,)"
    R"("usernameFragment":null,"autre":[1.5,true,"x",{"n":-3}]})");
// A list of two-element pairs becomes a JSON object here. The tests also pass it as an answer
// where the content does not matter.
const json OFFRE = {{"type", "offer"}, {"sdp", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}};

// Alice and Bob are friends; Carla knows neither.
struct Comptes {
  // The friendship is recorded after both accounts exist, since it needs their ids. Carla gets an
  // account and a valid token, so what she is refused comes from having no tie to the others, not
  // from a bad session.
  explicit Comptes(FauxReseauSocial& f) {
    std::tie(alice, jeton_alice) = f.creer_utilisateur("alice", "secret-a");
    std::tie(bob, jeton_bob) = f.creer_utilisateur("bob", "secret-b");
    std::tie(carla, jeton_carla) = f.creer_utilisateur("carla", "secret-c");
    f.rendre_amis(alice, bob);
  }
  // The tests unpack this struct with structured bindings, which follow declaration order: id then
  // token, for alice, bob, carla. All six are strings, so reordering them would still compile and
  // silently swap ids with tokens.
  std::string alice, jeton_alice, bob, jeton_bob, carla, jeton_carla;
};

// Each test gets its own fake service, accounts and command state, so rooms and recorded requests
// do not carry over from one test to the next.
class Salons : public ::testing::Test {
 protected:
  // With TLS, the HTTP client has to be told about the fake's CA file before the first command
  // runs. Passing false gives a plain service, which the raw sockets further down can speak to.
  explicit Salons(bool tls = true) : faux(tls), comptes(faux) {
    if (tls) kivo::http::definir_fichier_ca(faux.fichier_ca());
  }
  // The CA setting belongs to the HTTP client, not to this fixture, so it outlives the test unless
  // it is reset here.
  ~Salons() override { kivo::http::definir_fichier_ca({}); }

  // Takes the arguments by value because it completes them. The fake's address is added only when
  // the test gave none, which lets a test supply a broken one; the token is overwritten in every
  // case.
  Resultat appeler(const std::string& nom, const std::string& jeton, json args = json::object()) {
    if (!args.contains("apiBase")) args["apiBase"] = faux.base();
    args["token"] = jeton;
    return kivo::tests::appeler(etat, nom, args);
  }
  // Works on a copy of the recorded list. An empty list marks the test as failed and returns a
  // blank request, because calling back() on an empty vector is undefined behaviour.
  kivo::faux::RequeteReseau derniere() {
    auto l = faux.requetes();
    EXPECT_FALSE(l.empty());
    return l.empty() ? kivo::faux::RequeteReseau{} : l.back();
  }
  // Uses EXPECT rather than ASSERT because a function returning a value cannot contain the fatal
  // form. On failure it returns an empty id, so a caller that depends on the room must check for
  // that.
  std::string creer(const std::string& jeton, const std::string& pair) {
    auto r = appeler("kivo_creer_salon", jeton, {{"peerId", pair}, {"offer", OFFRE}});
    EXPECT_TRUE(r && r->is_string()) << texte(r);
    return r && r->is_string() ? r->get<std::string>() : std::string();
  }

  // Must stay declared before comptes: members are built in declaration order, and the accounts
  // are created on this service.
  FauxReseauSocial faux;
  Comptes comptes;
  kivo::Services etat;
};

// Each case fixes the service's reply and checks what the command makes of it. Lists tolerate a
// missing or mistyped array and give [], whereas room creation insists on a string salonId,
// although an empty string passes.
TEST_F(Salons, CeQueDevientChaqueReponse) {
  struct Cas {
    const char* commande;
    const char* methode;
    const char* chemin;
    int statut;
    const char* corps;
    std::string attendu;  // "(succès) <JSON>", or the start of the error
  };
  const std::vector<Cas> cas = {
      {"kivo_creer_salon", "POST", "/salons", 200, R"({"salonId":"s-1","autre":1})", R"((succès) "s-1")"},
      {"kivo_creer_salon", "POST", "/salons", 201, R"({"salonId":""})", R"((succès) "")"},
      {"kivo_creer_salon", "POST", "/salons", 200, R"({"salonId":42})", "salonId manquant"},
      {"kivo_creer_salon", "POST", "/salons", 200, R"({"salonId":null})", "salonId manquant"},
      {"kivo_creer_salon", "POST", "/salons", 200, R"({})", "salonId manquant"},
      {"kivo_creer_salon", "POST", "/salons", 200, R"(["s-1"])", "salonId manquant"},
      {"kivo_creer_salon", "POST", "/salons", 200, "", "Réponse salon invalide : "},
      {"kivo_creer_salon", "POST", "/salons", 403, R"({"error":"Le co-stream est réservé à vos amis"})",
       "Le co-stream est réservé à vos amis"},
      {"kivo_salons_en_attente", "GET", "/salons/pending", 200, R"({})", "(succès) []"},
      {"kivo_salons_en_attente", "GET", "/salons/pending", 200, R"({"salons":{}})", "(succès) []"},
      {"kivo_salons_en_attente", "GET", "/salons/pending", 200, R"({"salons":null})", "(succès) []"},
      {"kivo_salons_en_attente", "GET", "/salons/pending", 200, R"([1])", "(succès) []"},
      {"kivo_salons_en_attente", "GET", "/salons/pending", 200, R"({"salons":[1,"x",null,{"salonId":3}]})",
       R"((succès) [1,"x",null,{"salonId":3}])"},
      {"kivo_salons_en_attente", "GET", "/salons/pending", 200, "pas du json", "Réponse salons invalide : "},
      {"kivo_salons_en_attente", "GET", "/salons/pending", 500, "panne", "HTTP 500 Internal Server Error : panne"},
      {"kivo_recuperer_ice", "GET", "/signaling", 200, R"({"candidates":"x"})", "(succès) []"},
      {"kivo_recuperer_ice", "GET", "/signaling", 200, R"({"candidates":[{"a":[1,null]},"c"]})",
       R"((succès) [{"a":[1,null]},"c"])"},
      {"kivo_recuperer_ice", "GET", "/signaling", 200, "", "Réponse ICE invalide : "},
      {"kivo_fermer_salon", "POST", "/salons/close", 204, "", "(succès) null"},
      {"kivo_fermer_salon", "POST", "/salons/close", 200, "pas du json", "(succès) null"},
      {"kivo_fermer_salon", "POST", "/salons/close", 404, R"({"error":3})", R"(HTTP 404 Not Found : {"error":3})"},
      {"kivo_rejoindre_salon", "POST", "/salons/join", 200, "", "(succès) null"},
      {"kivo_rejoindre_salon", "POST", "/salons/join", 409, R"({"error":"Salon déjà rejoint"})", "Salon déjà rejoint"},
      {"kivo_envoyer_ice", "POST", "/signaling", 202, "[", "(succès) null"},
      {"kivo_envoyer_ice", "POST", "/signaling", 410, R"({"error":""})", ""},
  };
  // One argument set serves all six commands; each case therefore also carries keys its command
  // has no use for.
  const json args = {{"peerId", comptes.bob}, {"offer", OFFRE}, {"salonId", "s-1"}, {"answer", OFFRE}, {"candidate", CANDIDAT}};
  for (const auto& c : cas) {
    // Clears the previous case's setting first, so that each reply comes from the case being run.
    faux.oublier_reglages();
    // The path is set without its query, yet it must still match kivo_recuperer_ice, which appends
    // ?salonId=s-1 to /signaling.
    faux.regler(c.methode, c.chemin, reponse(c.statut, c.corps));
    const auto r = texte(appeler(c.commande, comptes.jeton_alice, args));
    // Every string starts with the empty string, so StartsWith would accept anything here. The 410
    // case with {"error":""} therefore needs an exact comparison. The other cases use a prefix
    // because parse errors end with details that are not spelled out in the table.
    if (c.attendu.empty())
      EXPECT_EQ(r, "") << c.commande << " " << c.corps;
    else
      EXPECT_THAT(r, StartsWith(c.attendu)) << c.commande << " " << c.statut << " " << c.corps;
  }
}

TEST_F(Salons, RequetesEnvoyees) {
  const auto& jeton = comptes.jeton_alice;
  // One reply suits all six commands: creation finds its salonId, the two list commands find no
  // array and return [], and the other three ignore the body.
  faux.regler("*", "*", reponse(200, R"({"salonId":"s"})"));
  struct Cas {
    const char* commande;
    json args;
    std::string methode, cible;
    std::optional<json> corps;  // none: no body at all
  };
  // In a query, the id is percent-encoded byte by byte: "a b&c" becomes a%20b%26c, and é, two
  // bytes in UTF-8, becomes %C3%A9. A bare & would start another parameter and cut the id short.
  // In a JSON body, "s 1" travels unchanged.
  const std::vector<Cas> cas = {
      {"kivo_creer_salon", {{"peerId", "u2"}, {"offer", OFFRE}}, "POST", "/salons", json{{"peerId", "u2"}, {"offer", OFFRE}}},
      // Any JSON value passes, null included.
      {"kivo_creer_salon", {{"peerId", ""}, {"offer", nullptr}}, "POST", "/salons", json{{"peerId", ""}, {"offer", nullptr}}},
      {"kivo_salons_en_attente", json::object(), "GET", "/salons/pending", std::nullopt},
      {"kivo_rejoindre_salon", {{"salonId", "s"}, {"answer", "texte"}}, "POST", "/salons/join",
       json{{"salonId", "s"}, {"answer", "texte"}}},
      {"kivo_fermer_salon", {{"salonId", "s 1"}}, "POST", "/salons/close", json{{"salonId", "s 1"}}},
      {"kivo_envoyer_ice", {{"salonId", "s"}, {"candidate", CANDIDAT}}, "POST", "/signaling",
       json{{"salonId", "s"}, {"candidate", CANDIDAT}}},
      {"kivo_recuperer_ice", {{"salonId", "a b&c"}}, "GET", "/signaling?salonId=a%20b%26c", std::nullopt},
      {"kivo_recuperer_ice", {{"salonId", "é+/?"}}, "GET", "/signaling?salonId=%C3%A9%2B%2F%3F", std::nullopt},
      {"kivo_recuperer_ice", {{"salonId", ""}}, "GET", "/signaling?salonId=", std::nullopt},
  };
  for (const auto& c : cas) {
    // Fatal on failure: if nothing was sent, derniere() would return the previous case's request
    // and the checks below would compare the wrong one.
    ASSERT_TRUE(appeler(c.commande, jeton, c.args)) << c.commande;
    const auto q = derniere();
    EXPECT_EQ(q.methode, c.methode) << c.commande;
    EXPECT_EQ(q.cible, c.cible) << c.commande;
    EXPECT_EQ(q.entete("Authorization"), "Bearer " + jeton) << c.commande;
    if (c.corps) {
      EXPECT_EQ(q.entete("Content-Type"), "application/json") << c.commande;
      // Compared as text too: numbers, nulls and nesting arrive exactly as given.
      EXPECT_EQ(q.corps, c.corps->dump()) << c.commande;
    } else {
      // For the two list requests and ICE retrieval, the parameters travel in the target alone.
      EXPECT_EQ(q.corps, "") << c.commande;
    }
  }

  // Mistyped or missing arguments stop at the dispatch: nothing is sent.
  const auto avant = faux.requetes().size();
  // Two kinds of bad argument are tried: a salonId that is a number or null, then a required key
  // left out. The request count taken beforehand shows whether any of them reached the service.
  EXPECT_FALSE(appeler("kivo_fermer_salon", jeton, {{"salonId", 7}}));
  EXPECT_FALSE(appeler("kivo_recuperer_ice", jeton, {{"salonId", nullptr}}));
  EXPECT_FALSE(appeler("kivo_creer_salon", jeton, {{"peerId", "u2"}}));
  EXPECT_FALSE(appeler("kivo_envoyer_ice", jeton, {{"salonId", "s"}}));
  EXPECT_FALSE(appeler("kivo_rejoindre_salon", jeton, {{"answer", OFFRE}}));
  EXPECT_EQ(faux.requetes().size(), avant);

  // A request that cannot go out names the operation.
  const json args = {{"apiBase", "pas une adresse"}, {"peerId", "u"}, {"offer", 1}, {"salonId", "s"},
                     {"answer", 1}, {"candidate", 1}};
  // The unusable apiBase survives because appeler fills that key only when it is absent. The
  // arguments hold every key the six commands require, so each one gets past the argument check
  // and fails when it tries to send.
  const std::vector<std::pair<const char*, const char*>> echecs = {
      {"kivo_creer_salon", "Erreur création salon : "},    {"kivo_salons_en_attente", "Erreur salons en attente : "},
      {"kivo_rejoindre_salon", "Erreur rejoindre salon : "}, {"kivo_fermer_salon", "Erreur fermeture salon : "},
      {"kivo_envoyer_ice", "Erreur envoi ICE : "},          {"kivo_recuperer_ice", "Erreur récupération ICE : "},
  };
  for (const auto& [commande, debut] : echecs)
    EXPECT_THAT(texte(appeler(commande, jeton, args)), StartsWith(debut)) << commande;
}

// The fake's own rooms, driven through the commands: rooms go only to
// friends, only the invited friend sees and joins one, only the two members
// signal and close it.
TEST_F(Salons, LeServiceNeLaisseFaireQueLesMembres) {
  const auto& [alice, ja, bob, jb, carla, jc] = comptes;
  // Four refusals, each with its own message: an existing user who is not a friend, oneself, an
  // unknown id, and an unknown token. None of them may leave a room behind, which the count of
  // rooms at the end confirms.
  EXPECT_EQ(texte(appeler("kivo_creer_salon", ja, {{"peerId", carla}, {"offer", OFFRE}})), "Le co-stream est réservé à vos amis");
  EXPECT_EQ(texte(appeler("kivo_creer_salon", ja, {{"peerId", alice}, {"offer", OFFRE}})),
            "Impossible de lancer un co-stream avec soi-même");
  EXPECT_EQ(texte(appeler("kivo_creer_salon", ja, {{"peerId", "u404"}, {"offer", OFFRE}})), "Utilisateur introuvable");
  EXPECT_EQ(texte(appeler("kivo_creer_salon", "faux-jeton", {{"peerId", bob}, {"offer", OFFRE}})), "Session invalide ou expirée");

  const auto salon = creer(ja, bob);
  ASSERT_FALSE(salon.empty());
  auto attente = appeler("kivo_salons_en_attente", jb);
  // Stops the test before the result is dereferenced; the size check that follows likewise
  // protects the access to the first element.
  ASSERT_TRUE(attente) << texte(attente);
  ASSERT_EQ(attente->size(), 1u);
  // A reference into attente, so attente must stay alive and unchanged while these fields are
  // read.
  const json& s = (*attente)[0];
  EXPECT_EQ(s["salonId"], salon);
  EXPECT_EQ(s["createurId"], alice);
  EXPECT_EQ(s["createurUsername"], "alice");
  EXPECT_EQ(s["createurAvatar"], nullptr);
  EXPECT_EQ(s["createurCouleur"], "#8b5cf6");
  EXPECT_EQ(s["offer"], OFFRE);
  // Not listed to its creator nor to anyone else.
  EXPECT_EQ(appeler("kivo_salons_en_attente", ja), Resultat(json::array()));
  EXPECT_EQ(appeler("kivo_salons_en_attente", jc), Resultat(json::array()));

  const json reponse_sdp = {{"type", "answer"}, {"sdp", "v=0\r\n"}};
  // The refusals come before Bob's successful join, while the room still waits for its guest.
  // Carla is turned away as a stranger, but Alice, who is a member, gets a different message
  // because the creator cannot answer her own offer.
  EXPECT_EQ(texte(appeler("kivo_rejoindre_salon", jc, {{"salonId", salon}, {"answer", reponse_sdp}})), "Ce salon ne vous concerne pas");
  EXPECT_EQ(texte(appeler("kivo_rejoindre_salon", ja, {{"salonId", salon}, {"answer", reponse_sdp}})),
            "Seul l'ami invité peut rejoindre ce salon");
  EXPECT_EQ(texte(appeler("kivo_rejoindre_salon", jb, {{"salonId", "salon_inconnu"}, {"answer", reponse_sdp}})), "Salon introuvable");
  ASSERT_TRUE(appeler("kivo_rejoindre_salon", jb, {{"salonId", salon}, {"answer", reponse_sdp}}));
  // Joining works once: the second attempt is an error, and the room has left Bob's pending list
  // even though it is still open.
  EXPECT_EQ(texte(appeler("kivo_rejoindre_salon", jb, {{"salonId", salon}, {"answer", reponse_sdp}})), "Salon déjà rejoint");
  EXPECT_EQ(appeler("kivo_salons_en_attente", jb), Resultat(json::array()));

  // Each member fetches what the other posted, nothing of its own.
  ASSERT_TRUE(appeler("kivo_envoyer_ice", ja, {{"salonId", salon}, {"candidate", CANDIDAT}}));
  ASSERT_TRUE(appeler("kivo_envoyer_ice", jb, {{"salonId", salon}, {"candidate", "de bob"}}));
  EXPECT_EQ(appeler("kivo_recuperer_ice", jb, {{"salonId", salon}}), Resultat(json::array({CANDIDAT})));
  EXPECT_EQ(appeler("kivo_recuperer_ice", ja, {{"salonId", salon}}), Resultat(json::array({"de bob"})));
  // Carla is tested while the room is still open, so her refusals come from not being a member and
  // not from the room being closed.
  EXPECT_EQ(texte(appeler("kivo_recuperer_ice", jc, {{"salonId", salon}})), "Ce salon ne vous concerne pas");
  EXPECT_EQ(texte(appeler("kivo_envoyer_ice", jc, {{"salonId", salon}, {"candidate", 1}})), "Ce salon ne vous concerne pas");
  EXPECT_EQ(texte(appeler("kivo_fermer_salon", jc, {{"salonId", salon}})), "Ce salon ne vous concerne pas");

  // Closing twice is fine (both ends may close); then the room takes nothing more.
  ASSERT_TRUE(appeler("kivo_fermer_salon", jb, {{"salonId", salon}}));
  EXPECT_TRUE(appeler("kivo_fermer_salon", ja, {{"salonId", salon}}));
  // Over HTTP, a candidate for a closed room is an error. The socket relay behaves differently and
  // drops it without a reply, as the relay test below checks.
  EXPECT_EQ(texte(appeler("kivo_envoyer_ice", ja, {{"salonId", salon}, {"candidate", 1}})), "Ce salon est fermé");

  // A refused invitation leaves the list too.
  const auto refusee = creer(ja, bob);
  // Bob never joined this room: closing a pending invitation is how he declines it.
  ASSERT_TRUE(appeler("kivo_fermer_salon", jb, {{"salonId", refusee}}));
  EXPECT_EQ(appeler("kivo_salons_en_attente", jb), Resultat(json::array()));
  const auto etat_faux = faux.etat()["salons"];
  // Closed rooms stay in the fake's state, marked ferme, instead of being erased. The two are the
  // ones made by creer; the size check also keeps the loop below from passing on an empty list.
  ASSERT_EQ(etat_faux.size(), 2u);
  for (const auto& e : etat_faux) EXPECT_EQ(e["ferme"], true);
}

// --- The socket relay, over plain HTTP and WebSocket ---

// One user's community socket, blocking, giving up after 5 s.
class Socket {
 public:
  // Leaves the connection ready for use: TCP, then the WebSocket handshake with the token in the
  // query, then a wait for amis:online. Whatever arrived before that frame is discarded, so vues
  // starts empty for the test.
  Socket(std::uint16_t port, const std::string& jeton) : ws_(contexte_) {
    auto& s = ws_.next_layer();
    s.connect({net::ip::make_address("127.0.0.1"), port});
    // Set before the handshake so that the handshake and the first read are bounded too.
    kivo::test::delai_socket(s, std::chrono::seconds(5));
    ws_.handshake("127.0.0.1", "/?token=" + jeton);
    lire("amis:online");
    vues.clear();
  }
  void envoyer(const std::string& t) {
    // Marks outgoing messages as text frames. This overload sends the string as it stands, which
    // lets tests send something that is not JSON.
    ws_.text(true);
    ws_.write(net::buffer(t));
  }
  void envoyer(const std::string& type, const json& data) { envoyer(json{{"type", type}, {"data", data}}.dump()); }
  // The next frame of that type; the frames skipped on the way are kept in `vues`.
  json lire(const std::string& type) {
    // Blocks until the wanted type arrives. If it does not, the read fails and throws, so a
    // missing frame ends the test instead of hanging it. Skipped frames go to vues, where reste()
    // can still report them.
    for (;;) {
      // A fresh buffer for each message, because read appends to what the buffer already holds and
      // two messages together would not parse.
      beast::flat_buffer b;
      ws_.read(b);
      auto m = json::parse(beast::buffers_to_string(b.data()));
      if (m["type"] == type) return m["data"];
      vues.push_back(std::move(m));
    }
  }
  // Every frame queued for this user before a heartbeat's answer, presence news aside.
  std::vector<json> reste() {
    // The heartbeat acts as a barrier: once its answer has been read, the frames sent ahead of it
    // on this connection have been read too. This shows that nothing arrived without waiting for a
    // timeout.
    envoyer("heartbeat", {{"type", "desktop"}});
    lire("heartbeat:ack");
    std::vector<json> l;
    // vues also holds frames skipped by earlier lire() calls, so an unexpected message from
    // earlier in the test shows up here. Presence news is left out because it depends on when
    // friends connect and disconnect.
    for (auto& m : vues)
      if (m["type"] != "ami:online" && m["type"] != "ami:offline") l.push_back(std::move(m));
    vues.clear();
    return l;
  }
  // Closes the TCP socket directly, without the WebSocket closing handshake, as a lost connection
  // would.
  void couper() { ws_.next_layer().close(); }

  std::vector<json> vues;

 private:
  // Declared before the stream that uses it, so it is built first and destroyed last. It is never
  // run, since all the operations here are blocking.
  net::io_context contexte_;
  websocket::stream<tcp::socket> ws_;
};

// A raw request to the plain fake, for bodies the commands never send.
std::pair<int, std::string> brute(std::uint16_t port, bhttp::verb methode, const std::string& cible,
                                  const std::string& jeton, const std::string& corps) {
  // Each call opens its own connection and waits for the full response, so the cases do not depend
  // on one another.
  net::io_context c;
  tcp::socket s(c);
  s.connect({net::ip::make_address("127.0.0.1"), port});
  kivo::test::delai_socket(s, std::chrono::seconds(5));
  bhttp::request<bhttp::string_body> q{methode, cible, 11};
  q.set(bhttp::field::host, "127.0.0.1");
  q.set(bhttp::field::authorization, "Bearer " + jeton);
  q.set(bhttp::field::content_type, "application/json");
  q.body() = corps;
  // Must follow the body assignment, because it derives Content-Length from the body's size.
  q.prepare_payload();
  bhttp::write(s, q);
  beast::flat_buffer b;
  bhttp::response<bhttp::string_body> r;
  bhttp::read(s, b, r);
  return {r.result_int(), r.body()};
}

// Uses the plain service because Socket and brute speak over bare TCP, without TLS.
class RelaisSalons : public Salons {
 protected:
  RelaisSalons() : Salons(false) {}
};

TEST_F(RelaisSalons, LesMessagesVontAuSeulAutreMembre) {
  const auto& [alice, ja, bob, jb, carla, jc] = comptes;
  // All three connect before the room exists, so they can receive everything that happens to it.
  // Carla's socket is there to show that an outsider hears nothing.
  Socket a(faux.port(), ja), b(faux.port(), jb), c(faux.port(), jc);
  const auto salon = creer(ja, bob);

  // Whatever the data claims, the relayed message carries only the room's keys.
  a.envoyer("webrtc:ice-candidate", {{"salonId", salon}, {"candidate", CANDIDAT}, {"fromUserId", carla}});
  EXPECT_EQ(b.lire("webrtc:ice-candidate"), (json{{"salonId", salon}, {"candidate", CANDIDAT}}));
  const std::string sdp(6000, 'v');
  b.envoyer("webrtc:renegotiate", {{"salonId", salon}, {"sdp", {{"type", "answer"}, {"sdp", sdp}}}, {"role", "answer"}});
  EXPECT_EQ(a.lire("webrtc:renegotiate"),
            (json{{"salonId", salon}, {"sdp", {{"type", "answer"}, {"sdp", sdp}}}, {"role", "answer"}}));
  // A candidate posted over HTTP reaches the other member's socket too.
  ASSERT_TRUE(appeler("kivo_envoyer_ice", jb, {{"salonId", salon}, {"candidate", "par http"}}));
  EXPECT_EQ(a.lire("webrtc:ice-candidate"), (json{{"salonId", salon}, {"candidate", "par http"}}));

  // Refusals go back to the sender only, in French.
  struct Cas {
    std::string trame, erreur;
  };
  const std::vector<Cas> cas = {
      {json{{"type", "webrtc:ice-candidate"}, {"data", {{"salonId", salon}, {"candidate", 1}}}}.dump(), "Ce salon ne vous concerne pas"},
      {json{{"type", "webrtc:close"}, {"data", {{"salonId", salon}}}}.dump(), "Ce salon ne vous concerne pas"},
      {json{{"type", "webrtc:renegotiate"}, {"data", {{"salonId", "salon_x"}, {"sdp", 1}, {"role", "offer"}}}}.dump(), "Salon introuvable"},
      {json{{"type", "webrtc:close"}}.dump(), "salonId manquant"},
      {json{{"type", "webrtc:ice-candidate"}, {"data", {{"salonId", 5}}}}.dump(), "salonId manquant"},
      {"pas du json", "Message invalide"},
      {"[1,2]", "Message invalide"},
      {R"({"type":5})", "Message invalide"},
  };
  // Carla's single socket sends all eight bad frames in turn, so each error must also leave the
  // connection usable. The salonId is checked before the rest: with {"salonId":5} and no
  // candidate, the complaint is about salonId.
  for (const auto& k : cas) {
    c.envoyer(k.trame);
    EXPECT_EQ(c.lire("error"), (json{{"message", k.erreur}})) << k.trame;
  }
  // Sent by Alice, a member, so the refusal concerns the content: first an unknown role, then a
  // missing sdp.
  const std::vector<std::string> fautes_membre = {
      json{{"type", "webrtc:renegotiate"}, {"data", {{"salonId", salon}, {"sdp", 1}, {"role", "pirate"}}}}.dump(),
      json{{"type", "webrtc:renegotiate"}, {"data", {{"salonId", salon}, {"role", "offer"}}}}.dump(),
  };
  for (const auto& t : fautes_membre) {
    a.envoyer(t);
    EXPECT_EQ(a.lire("error"), (json{{"message", "Renégociation invalide"}})) << t;
  }
  a.envoyer(json{{"type", "webrtc:ice-candidate"}, {"data", {{"salonId", salon}}}}.dump());
  EXPECT_EQ(a.lire("error"), (json{{"message", "candidate manquant"}}));
  // Types the service does not know are ignored.
  a.envoyer(R"({"type":"inconnu","data":{"salonId":"x"}})");
  // An empty result on all three sockets shows that the unknown type got no answer and that none
  // of the refused frames leaked to another user.
  EXPECT_TRUE(a.reste().empty());
  EXPECT_TRUE(b.reste().empty());
  EXPECT_TRUE(c.reste().empty());

  // An end over the socket tells the other member, once; later signalling is dropped quietly.
  a.envoyer("webrtc:close", {{"salonId", salon}});
  EXPECT_EQ(b.lire("webrtc:closed"), (json{{"salonId", salon}}));
  // The room is already closed, so neither this candidate nor the second close may produce an
  // error for Bob or a message for Alice. The HTTP close that follows must still succeed.
  b.envoyer("webrtc:ice-candidate", {{"salonId", salon}, {"candidate", "tard"}});
  b.envoyer("webrtc:close", {{"salonId", salon}});
  EXPECT_TRUE(appeler("kivo_fermer_salon", jb, {{"salonId", salon}}));
  // Bob is drained first on purpose: his heartbeat's answer means the service has handled his late
  // frames, so anything they caused for Alice would be queued before her own heartbeat is
  // answered.
  EXPECT_TRUE(b.reste().empty());
  EXPECT_TRUE(a.reste().empty());

  // An end over HTTP, by the invited side (a refusal), tells the creator.
  const auto refusee = creer(ja, bob);
  ASSERT_TRUE(appeler("kivo_fermer_salon", jb, {{"salonId", refusee}}));
  EXPECT_EQ(a.lire("webrtc:closed"), (json{{"salonId", refusee}}));
  // The side that closes gets no webrtc:closed of its own.
  EXPECT_TRUE(b.reste().empty());

  // The record names each frame's sender by its token.
  int de_alice = 0;
  // Only one frame in this test mentions fromUserId: the one Alice sent while claiming to be
  // Carla. It must be recorded under Alice's id, and the final count of one proves the loop did
  // find it.
  for (const auto& [id, t] : faux.trames())
    if (t.find("fromUserId") != std::string::npos) {
      EXPECT_EQ(id, alice);
      ++de_alice;
    }
  EXPECT_EQ(de_alice, 1);
}

TEST_F(RelaisSalons, CorpsInvalidesEtMembreQuiDisparait) {
  const auto& [alice, ja, bob, jb, carla, jc] = comptes;
  const auto salon = creer(ja, bob);
  struct Cas {
    bhttp::verb methode;
    std::string cible, corps;
    int statut;
    std::string erreur;
  };
  // These cases also fix the order of checks. Bob names himself as peer but leaves out the offer,
  // and is told about the offer, not about inviting himself. A missing salonId gives 400, while an
  // empty one is looked up like any other id and gives 404.
  const std::vector<Cas> cas = {
      {bhttp::verb::post, "/salons", "{", 400, "Requête invalide"},
      {bhttp::verb::post, "/salons", "[]", 400, "Requête invalide"},
      {bhttp::verb::post, "/salons", R"({"offer":{}})", 400, "peerId manquant"},
      {bhttp::verb::post, "/salons", R"({"peerId":")" + bob + R"("})", 400, "offer manquante"},
      {bhttp::verb::post, "/salons/join", R"({"salonId":")" + salon + R"("})", 400, "answer manquante"},
      {bhttp::verb::post, "/salons/join", R"({"salonId":1,"answer":{}})", 400, "salonId manquant"},
      {bhttp::verb::post, "/salons/close", "", 400, "Requête invalide"},
      {bhttp::verb::post, "/signaling", R"({"salonId":")" + salon + R"("})", 400, "candidate manquant"},
      {bhttp::verb::get, "/signaling", "", 400, "salonId manquant"},
      {bhttp::verb::get, "/signaling?salonId=", "", 404, "Salon introuvable"},
  };
  for (const auto& c : cas) {
    // Every request uses Bob's token, and he is a member of the room, so what is refused is the
    // request's content and not his access.
    const auto [statut, corps] = brute(faux.port(), c.methode, c.cible, jb, c.corps);
    EXPECT_EQ(statut, c.statut) << c.cible << " " << c.corps;
    EXPECT_EQ(corps, json({{"error", c.erreur}}).dump()) << c.cible << " " << c.corps;
  }

  // Alice's socket drops mid-signalling: Bob's messages go nowhere, the service goes on.
  {
    Socket a(faux.port(), ja);
    Socket b(faux.port(), jb);
    b.envoyer("webrtc:ice-candidate", {{"salonId", salon}, {"candidate", 1}});
    // Confirms that the relay reaches Alice before her connection is cut, so the silence
    // afterwards comes from the cut.
    a.lire("webrtc:ice-candidate");
    a.couper();
    // Sends enough messages to catch the service both before and after it notices that Alice's
    // connection is gone.
    for (int i = 0; i < 20; ++i) b.envoyer("webrtc:ice-candidate", {{"salonId", salon}, {"candidate", i}});
    b.envoyer("webrtc:close", {{"salonId", salon}});
    // Bob gets no error for a partner who has left, and the heartbeat's answer shows that the
    // service handled his earlier frames and still runs.
    EXPECT_TRUE(b.reste().empty());
  }
  // The service notices the lost connection in its own time, so this polls for up to 100 × 20 ms,
  // about two seconds, and stops as soon as the count reaches zero.
  for (int i = 0; i < 100 && faux.sockets(alice) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(faux.sockets(alice), 0);
  EXPECT_TRUE(appeler("kivo_salons_en_attente", jb));
  // One candidate before the cut plus twenty after it: each was stored even though Alice could no
  // longer receive it. The invalid requests earlier in the test added none.
  EXPECT_EQ(faux.etat()["salons"][0]["candidats"].size(), 21u);
}

}  // namespace
