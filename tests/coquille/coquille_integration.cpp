// The window shell for real: GTK and WebKitGTK under a private Xvfb display,
// pages served from a small embedded table, the bridge, events, navigation,
// script dialogs, the preview window on a loopback page, start and exit.
// Each test runs in its own process (CTest runs them one by one).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <brotli/encode.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "coquille/coquille.h"
#include "execution/runtime.h"
#include "faux/serveur_http.h"

// From GDK's X11 backend (its header drags Xlib's macros in).
extern "C" void* gdk_x11_get_default_xdisplay();

// GTK, fontconfig and WebKit keep allocations until exit by design.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace kivo::coquille {
namespace {

namespace fs = std::filesystem;

// --- A private display ------------------------------------------------------

struct Affichage {
  // Stays -1 when a display was already there. If fork() fails it is -1 too, and the constructor
  // then ends with the error below, since nobody writes to the pipe.
  pid_t xvfb = -1;
  // Empty means that a display is ready. SetUp() skips the test with this text otherwise.
  std::string erreur;

  Affichage() {
    // A display named by the environment is used as it is; an empty DISPLAY counts as none.
    if (const char* d = std::getenv("DISPLAY"); d != nullptr && *d != '\0') return;
    int tube[2];
    if (::pipe(tube) != 0) {
      erreur = "pipe impossible";
      return;
    }
    xvfb = ::fork();
    if (xvfb == 0) {
      ::close(tube[0]);
      // Gone with the test process (the forking thread is the main one).
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int nul = ::open("/dev/null", O_RDWR);
      ::dup2(nul, 1);
      ::dup2(nul, 2);
      // Xvfb picks a free display number by itself and writes it to this descriptor. pipe() sets
      // no close-on-exec flag, so the write end survives the exec.
      const std::string fd = std::to_string(tube[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(tube[1]);
    // The number arrives with a line break once the server is ready, so this read is also the wait
    // for it. The parent has closed its own write end: if Xvfb can't be started, the child exits,
    // the pipe has no writer left and the read ends with nothing.
    std::string numero;
    char c;
    while (::read(tube[0], &c, 1) == 1 && c != '\n') numero += c;
    ::close(tube[0]);
    if (numero.empty()) {
      erreur = "Xvfb ne démarre pas (paquet xvfb absent ?)";
      return;
    }
    ::setenv("DISPLAY", (":" + numero).c_str(), 1);
  }
  // No destructor: stopping the server while GTK still holds its connection
  // ends the process with SIGTERM. Xvfb goes when this process does.
};

// Built on the first call and kept for the whole process. SetUp() makes that call before any
// window shell exists, because DISPLAY has to be set before GTK connects.
Affichage& affichage() {
  static Affichage a;
  return a;
}

// --- Pages ------------------------------------------------------------------

const char* COMMUN_JS = R"JS(
window.appel = (cmd, args) =>
  window.webkit.messageHandlers.kivo.postMessage(args === undefined ? { cmd } : { cmd, args })
    .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: e && e.message }));
// As front/src/lib/coquille.js posts: JSON text, answered with marked JSON text.
window.appelTexte = (cmd, args) =>
  window.webkit.messageHandlers.kivo.postMessage(JSON.stringify(args === undefined ? { cmd } : { cmd, args }))
    .then((v) => (typeof v === "string" && v.charCodeAt(0) === 0x1e
                   ? { ok: true, v: JSON.parse(v.slice(1)) }
                   : { ok: false, e: "réponse non marquée : " + JSON.stringify(v) }),
          (e) => ({ ok: false, e: e && e.message }));
window.brut = (message) => {
  try {
    return window.webkit.messageHandlers.kivo.postMessage(message)
      .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: e && e.message }));
  } catch (e) {
    return Promise.resolve({ ok: false, lance: String(e) });
  }
};
window.fin = (r) => window.webkit.messageHandlers.kivo.postMessage({ cmd: "test_fin", args: { r } });
window.attendre = (ms) => new Promise((r) => setTimeout(r, ms));
)JS";

// Batches as the bridge module sends them: every call answered exactly once,
// in the batch's reply or in a later event, with the text it gets alone.
const char* LOTS_JS = R"JS(
(async () => {
  const h = window.webkit.messageHandlers.kivo;
  const poster = (jeton, premier, appels) =>
    h.postMessage(`{"lot":[${appels.map((a) => JSON.stringify(a)).join(",")}],"page":"${jeton}","premier":${premier}}`);
  if (!sessionStorage.getItem("premiere")) {
    const recues = new Map();
    const noter = ([n, genre, v]) => {
      if (!recues.has(n)) recues.set(n, []);
      recues.get(n).push(genre === 0 ? { ok: true, v } : { ok: false, e: v });
    };
    let tardives = 0;
    window.__KIVO__.ecouter("coquille:reponses", (c) => {
      if (c.page !== "page-1") return;
      tardives += c.reponses.length;
      c.reponses.forEach(noter);
    });
    const genres = [
      (i) => ({ cmd: "echo", args: { i, texte: "é\"</script>" + i } }),
      (i) => ({ cmd: "echo_fil", args: { i } }),
      (i) => ({ cmd: "desordre", args: { i, texte: "é" + i } }),
      (i) => (i % 8 === 3 ? { cmd: "commande_inconnue" } : { cmd: "coquille:fenetre.label" }),
    ];
    const appels = Array.from({ length: 60 }, (_, i) => genres[i % 4](i));
    appels.push({ cmd: 3 }, { cmd: "echo", args: 7 });
    const reponse = await poster("page-1", 100, appels);
    const pretes = JSON.parse(reponse.slice(1));
    pretes.forEach(noter);
    for (let t = 0; t < 60 && recues.size < appels.length; t++) await attendre(50);
    await attendre(300);  // a second answer would show by now
    const fausses = [];
    for (let i = 0; i < appels.length; i++) {
      // Alone, read as the bridge module reads it: a direct string stays a string.
      const seul = await h.postMessage(JSON.stringify(appels[i])).then(
        (v) => ({ ok: true, v: typeof v === "string" && v.charCodeAt(0) === 0x1e ? JSON.parse(v.slice(1)) : v }),
        (e) => ({ ok: false, e: e && e.message }));
      const eues = recues.get(100 + i) ?? [];
      if (eues.length !== 1 || JSON.stringify(eues[0]) !== JSON.stringify(seul)) fausses.push({ i, eues, seul });
    }
    sessionStorage.setItem("premiere", JSON.stringify({ n: appels.length, pretes: pretes.length, tardives, fausses }));
    // Answers that come once their page has gone.
    poster("page-1", 1000, Array.from({ length: 10 }, (_, i) => ({ cmd: "lente", args: { i } })));
    location.reload();
    return;
  }
  let entendues = 0;
  window.__KIVO__.ecouter("coquille:reponses", () => entendues++);
  await attendre(1200);
  fin({ premiere: JSON.parse(sessionStorage.getItem("premiere")), entendues, apres: await appel("echo", { x: 1 }) });
})();
)JS";

// Runs twice, with sessionStorage telling the two passes apart since it survives a reload. The
// first pass sends 300 calls at once, checks each answer against its own number and text, then
// leaves 20 slow calls pending and reloads. The second waits 1200 ms, longer than the 400 ms those
// calls take, and then checks that the bridge still answers.
const char* DESORDRE_JS = R"JS(
(async () => {
  const texte = (i) => "é\"</script>" + i;
  if (!sessionStorage.getItem("premiere")) {
    const n = 300;
    // Half of them posted as text, answered as text: the same answers either way.
    const r = await Promise.all(
      Array.from({ length: n }, (_, i) => (i % 2 ? appelTexte : appel)("desordre", { i, texte: texte(i) })));
    const fausses = [];
    r.forEach((x, i) => {
      const bonne = i % 5 === 0 ? !x.ok && x.e === "refus " + i : x.ok && x.v.i === i && x.v.texte === texte(i);
      if (!bonne) fausses.push({ i, x });
    });
    sessionStorage.setItem("premiere", JSON.stringify({ n: r.length, fausses }));
    // Calls still waiting when their page goes: answered to a page that is no more.
    for (let i = 0; i < 20; i++) (i % 2 ? appelTexte : appel)("lente", { i });
    location.reload();
    return;
  }
  await attendre(1200);
  fin({ premiere: JSON.parse(sessionStorage.getItem("premiere")), apres: await appel("echo", { x: 1 }) });
})();
)JS";

// The inline script is there to be blocked: the page's policy allows script files only, and a test
// checks that the flag was never set. Both files load in order while the head is read, so the
// second may use the helpers of the first, but the body doesn't exist yet; scripts that need it
// wait for "load".
std::string page(const std::string& script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Page de test</title>"
         "<script>window.enLigne = true;</script>"
         "<script src=\"/commun.js\"></script><script src=\"/" +
         script + "\"></script></head><body><p>test</p></body></html>";
}

// Collects one result per case under a name that the C++ test looks up, then sends them all with
// fin(). Calls wait for one another, so a failed case can't disturb the next. For events, the
// listener is put in place before the event is asked for; the other way round it could be missed.
const char* PONT_JS = R"JS(
(async () => {
  const r = {};
  r.enLigne = window.enLigne === true;
  r.fenetre = window.__KIVO__ && window.__KIVO__.fenetre;
  r.echo = await appel("echo", { a: [1, "é", null] });
  r.echoTexte = await appelTexte("echo", { a: [1, "é", null] });
  r.inconnueTexte = await appelTexte("commande_inconnue");
  r.echoFil = await appel("echo_fil", { b: true });
  r.inconnue = await appel("commande_inconnue");
  r.casse = await appel("ECHO");
  r.utf8 = await appel("utf8_invalide");
  r.malformes = [];
  for (const m of [42, "texte", null, [], {}, { cmd: 3 }, { cmd: "echo", args: 7 }, { cmd: "echo", args: [1] }])
    r.malformes.push(await brut(m));
  const profond = (n) => {
    let p = {};
    const racine = p;
    for (let i = 0; i < n; i++) { p.x = {}; p = p.x; }
    return racine;
  };
  r.profond = await brut({ cmd: "echo", args: profond(20000) });
  // Deeper still, WebKit's own serialisation gives up and never settles the
  // promise (front/src/lib/coquille.js stringifies first and rejects). The
  // process must simply not notice.
  r.tresProfond = await Promise.race([brut({ cmd: "echo", args: profond(200000) }), attendre(2000).then(() => "pendant")]);
  r.gros = await brut({ cmd: "echo", args: { s: "a".repeat(17 * 1024 * 1024) } });
  r.refusee = await appel("coquille:fenetre.deplacer");
  r.facInconnue = await appel("coquille:rien");
  r.label = await appel("coquille:fenetre.label");
  r.infos = await appel("coquille:app.infos");
  r.chemins = await appel("coquille:app.chemins");
  const recu = new Promise((res) => window.__KIVO__.ecouter("test:evt", (c) => res(c)));
  await appel("emettre_depuis_un_fil");
  r.evt = await recu;
  const recu2 = new Promise((res) => window.__KIVO__.ecouter("page:evt", (c) => res(c)));
  r.emis = await appel("coquille:evenement.emettre", { nom: "page:evt", charge: { x: 1 }, cible: "main" });
  r.evt2 = await recu2;
  r.emisAilleurs = await appel("coquille:evenement.emettre", { nom: "x", cible: "absente" });
  // The scheme: type by extension, the decided policy, index fallback, no other host.
  const lire = async (url) => {
    try {
      const rep = await fetch(url);
      return { statut: rep.status, type: rep.headers.get("content-type"), politique: rep.headers.get("content-security-policy"), corps: await rep.text() };
    } catch (e) { return { erreur: String(e) }; }
  };
  r.donnees = await lire("/donnees.json");
  r.encode = await lire("/dossier%20un/donn%C3%A9es.json");
  r.absent = await lire("/cartes/inconnue");
  r.autreHote = await lire("kivo://autre/donnees.json");
  fin(r);
})();
)JS";

// Tries three ways out: a foreign frame, a pop-up window and a change of address. If the last is
// refused, the script simply goes on after its wait and reports where it is. The sessionStorage
// mark keeps the attempt from being repeated should the page be loaded again.
const char* NAVIGATION_JS = R"JS(
window.addEventListener("load", async () => {
  const f = document.createElement("iframe");
  f.src = "http://127.0.0.1:9/etranger.html";
  document.body.appendChild(f);
  await attendre(300);
  let cadre;
  try { cadre = f.contentWindow.location.href; } catch (e) { cadre = "inaccessible : " + e; }
  const ouverte = window.open("http://127.0.0.1:9/popup.html");
  if (!sessionStorage.getItem("parti")) {
    sessionStorage.setItem("parti", "1");
    location.href = "http://127.0.0.1:9/ailleurs.html";
    await attendre(1500);
  }
  fin({ adresse: location.href, cadre, ouverte: ouverte === null ? null : typeof ouverte });
});
)JS";

// alert(), confirm() and prompt() hold the script until they are answered, so the boxes come one
// at a time and in this order. The C++ test relies on that to match its prepared answers.
const char* DIALOGUES_JS = R"JS(
window.addEventListener("load", async () => {
  alert("Bonjour");
  const oui = confirm("Supprimer la scène ?");
  const non = confirm("Vraiment ?");
  const saisie = prompt("Nom ?", "défaut");
  const boite = await appel("coquille:dialogue.message", { message: "Continuer ?", boutons: "oui-non" });
  const mauvaisGenre = await appel("coquille:dialogue.message", { message: "x", genre: "rose" });
  fin({ oui, non, saisie, boite, mauvaisGenre });
});
)JS";

// The order is the point: the same file is read before and after the user picks it. The two paths
// come from a script made by the test, since the temporary folder's name is known at run time
// only.
const char* FICHIERS_JS = R"JS(
(async () => {
  const r = {};
  r.avant = await appel("coquille:fs.lireTexte", { chemin: window.CHEMIN });
  r.ouvrir = await appel("coquille:dialogue.ouvrir", { titre: "Choisir", filtres: [{ nom: "Texte", extensions: ["txt"] }] });
  r.apres = await appel("coquille:fs.lireTexte", { chemin: window.CHEMIN });
  r.lignes = await appel("coquille:fs.lireLignes", { chemin: window.CHEMIN });
  r.octets = await appel("coquille:fs.lireOctets", { chemin: window.CHEMIN });
  r.voisin = await appel("coquille:fs.existe", { chemin: window.VOISIN });
  r.ecrire = await appel("coquille:fs.ecrire", { chemin: window.CHEMIN, contenu: "x" });
  r.magasin = [
    await appel("coquille:magasin.ouvrir", { fichier: "kivo-config.dat" }),
    await appel("coquille:magasin.ecrire", { fichier: "kivo-config.dat", cle: "langue", valeur: "fr" }),
    await appel("coquille:magasin.sauvegarder", { fichier: "kivo-config.dat" }),
    await appel("coquille:magasin.lire", { fichier: "kivo-config.dat", cle: "langue" }),
  ];
  fin(r);
})();
)JS";

// Makes the preview window, then tries the same label again and a page from outside the machine.
// Going through appel() turns a refusal into a value, so all three outcomes reach the test
// together.
const char* APERCU_MAIN_JS = R"JS(
(async () => {
  const r = await appel("coquille:fenetre.creer", { label: "diffusion", url: window.URL_APERCU, titre: "Aperçu" });
  const double = await appel("coquille:fenetre.creer", { label: "diffusion", url: window.URL_APERCU });
  const loin = await appel("coquille:fenetre.creer", { label: "loin", url: "https://exemple.org/" });
  await appel("test_creation", { r, double, loin });
})();
)JS";

// Served over http://127.0.0.1: no commands, events only.
const char* APERCU_HTML = R"HTML(<!doctype html><html><head><title>Aperçu</title></head><body><script>
(async () => {
  const envoyer = (chemin, corps) => fetch(chemin, { method: "POST", body: JSON.stringify(corps) });
  let refus;
  try {
    await window.webkit.messageHandlers.kivo.postMessage({ cmd: "echo", args: {} });
    refus = "accepté";
  } catch (e) { refus = e.message; }
  let facilite;
  try {
    await window.webkit.messageHandlers.kivo.postMessage({ cmd: "coquille:magasin.ouvrir", args: { fichier: "kivo-config.dat" } });
    facilite = "accepté";
  } catch (e) { facilite = e.message; }
  const evt = new Promise((res) => window.__KIVO__.ecouter("test:vers-apercu", res));
  await envoyer("/pret", {});
  await envoyer("/resultat", { refus, facilite, evt: await evt, fenetre: window.__KIVO__.fenetre });
})();
</script></body></html>)HTML";

// Listens first and says it is ready after that, because the C++ side starts the drag on
// "test_pret". Once the file event has come it waits another half second, which leaves time for
// the DOM drop, and then reads the dropped path to see that access was granted.
const char* DEPOT_JS = R"JS(
(async () => {
  const evenements = [];
  let dom = null;
  window.__KIVO__.ecouter("coquille:depot-fichiers", (e) => evenements.push(e));
  // The page's own HTML5 drop handling keeps working alongside.
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    dom = { types: [...e.dataTransfer.types] };
  });
  await appel("test_pret");
  while (!evenements.some((e) => e.type === "drop")) await attendre(100);
  await attendre(500);
  const depot = evenements.find((e) => e.type === "drop");
  const lecture = depot ? await appel("coquille:fs.lireTexte", { chemin: depot.chemins[0] }) : null;
  fin({ evenements, dom, lecture });
})();
)JS";

// Records the page's own drag events and, separately, any file event from the shell. The wait for
// the drop ends after 100 x 100 ms, so a failed drag gives an incomplete list and not an endless
// test.
const char* GLISSER_JS = R"JS(
(async () => {
  const evenements = [];
  const vus = [];
  window.__KIVO__.ecouter("coquille:depot-fichiers", (e) => evenements.push(e));
  const objet = document.getElementById("objet");
  const zone = document.getElementById("zone");
  objet.addEventListener("dragstart", (e) => { vus.push("dragstart"); e.dataTransfer.setData("text/plain", "carte-3"); });
  zone.addEventListener("dragover", (e) => e.preventDefault());
  zone.addEventListener("drop", (e) => { e.preventDefault(); vus.push("drop:" + e.dataTransfer.getData("text/plain")); });
  await appel("test_pret");
  for (let i = 0; i < 100 && !vus.some((v) => v.startsWith("drop")); i++) await attendre(100);
  fin({ vus, evenements });
})();
)JS";

// Just reports that the page has loaded; the test decides in its "test_pret" command what happens
// next.
const char* CYCLE_JS = R"JS(
(async () => {
  await appel("test_pret");
})();
)JS";

// Builds the table of embedded pages at run time, compressed with Brotli. The two deques own the
// texts and the table refers to them.
struct Fichiers {
  // Deques because adding at the end doesn't move what is already stored. In a vector, growth
  // could move short strings and leave earlier table entries pointing at freed memory.
  std::deque<std::string> chemins, compresses;
  std::vector<embarque::Entree> table;

  void ajouter(const std::string& chemin, const std::string& brut) {
    std::string z(BrotliEncoderMaxCompressedSize(brut.size()) + 16, '\0');
    // n goes in as the room available and comes out as the compressed size, to which the buffer is
    // then cut.
    std::size_t n = z.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, brut.size(),
                          reinterpret_cast<const uint8_t*>(brut.data()), &n, reinterpret_cast<uint8_t*>(z.data()));
    z.resize(n);
    chemins.push_back(chemin);
    compresses.push_back(std::move(z));
    // The entry must be made from the stored string, not from the local one: z has been moved
    // away, and its bytes would be gone after this call anyway.
    const auto& c = compresses.back();
    table.push_back({chemins.back(), {reinterpret_cast<const unsigned char*>(c.data()), c.size()}, brut.size()});
  }
};

// --- The harness ------------------------------------------------------------

class Coquille_ : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body. TearDown() still runs, and finds dossier empty.
    if (!affichage().erreur.empty()) GTEST_SKIP() << "Pas d'affichage : " << affichage().erreur;
    // mkdtemp() replaces the X's in place, so it needs a writable string, and that string then
    // holds the real folder name.
    std::string modele = (fs::temp_directory_path() / "kivo-coquille-XXXXXX").string();
    ASSERT_NE(::mkdtemp(modele.data()), nullptr);
    dossier = modele;
    // Set before the context is built, so that data, settings, cache and logs all land in the
    // temporary folder and not in the user's own. The tests then look for the files there.
    for (auto [var, sous] : {std::pair{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                             {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}})
      ::setenv(var, (dossier / sous).c_str(), 1);
    fichiers.ajouter("/commun.js", COMMUN_JS);
  }
  void TearDown() override {
    if (!dossier.empty()) fs::remove_all(dossier);
  }

  // The shell on page `page`, with the test commands below plus `extra`.
  void construire(const std::string& nom_page, bool automation = false) {
    // Pages must be added to fichiers before this call, because the table is handed over here.
    // Entries in commandes may still come later, up to executer(), since they are looked up when a
    // call arrives.
    auto c = construire_contexte();
    ASSERT_TRUE(c);
    c->fichiers = fichiers.table;
    c->fenetre_principale.page = nom_page;
    coquille = std::make_unique<Coquille>(std::move(*c), Options{automation, {}});
    // Counts how often the exit hook ran, which tests use to tell a normal exit from a failed
    // start.
    coquille->sur_sortie([this](Coquille&) { ++sorties; });
    coquille->sur_commande([this](coquille::pont::Appel a) {
      // The result is stored before the loop is told to stop, so it is there when executer()
      // returns. These built-in names are tried first and can't be replaced through commandes.
      if (a.nom == "test_fin") {
        resultat = a.args.value("r", json());
        a.repondre(nullptr);
        coquille->quitter(0);
        return true;
      }
      if (a.nom == "echo") {
        a.repondre(a.args);
        return true;
      }
      if (a.nom == "echo_fil") {
        // Answered from another thread, as runtime tasks do.
        std::thread([a = std::move(a)] { a.repondre(json{{"fil", a.args}}); }).detach();
        return true;
      }
      if (a.nom == "utf8_invalide") {
        // The answer can't be written as JSON, so the page has to receive a refusal that mentions
        // UTF-8 and not wait forever.
        a.repondre(json(std::string("\xff\xfe")));
        return true;
      }
      if (a.nom == "emettre_depuis_un_fil") {
        // join() holds this handler, and with it the main loop, until emettre() has returned. An
        // emettre() that waited for the main loop would hang here. The quote and the script tag in
        // the text show that the payload reaches the page unaltered.
        std::thread([this] { coquille->emettre("test:evt", {{"de", "fil"}, {"texte", "\"</script>"}}); }).join();
        a.repondre(nullptr);
        return true;
      }
      if (auto it = commandes.find(a.nom); it != commandes.end()) {
        // Passed by reference, so a command may answer on the spot or move the call into a thread
        // and answer later.
        it->second(a);
        return true;
      }
      // Not handled: the shell itself then refuses the call as an unknown command.
      return false;
    });
  }

  int executer(std::chrono::seconds limite = std::chrono::seconds(60)) {
    // A page that never calls fin() would leave the loop running for good. After the limit the
    // test is marked as failed and the loop is stopped with 99, a code no test expects. GLib takes
    // a plain function, hence the lambda without captures and the fixture passed as a pointer.
    g_timeout_add_seconds(static_cast<guint>(limite.count()),
                          +[](gpointer p) -> gboolean {
                            auto* t = static_cast<Coquille_*>(p);
                            ADD_FAILURE() << "délai dépassé";
                            t->coquille->quitter(99);
                            return G_SOURCE_REMOVE;
                          },
                          this);
    return coquille->executer();
  }

  // "desordre" answers its args (refuses i % 5 == 0, answers i % 3 == 0 a
  // second time, which is ignored) from a thread, later calls sooner, except
  // the calls `sur_place` picks, answered at once; "lente" answers from a
  // thread 400 ms later and counts itself in `tardives`.
  void commandes_melees(std::atomic<int>& tardives, std::function<bool(int)> sur_place) {
    auto repondre = [](coquille::pont::Appel a) {
      // A call without a number gets -1, which is a multiple of neither 5 nor 3 and so is answered
      // once, with its own arguments.
      const int i = a.args.value("i", -1);
      // For i = 15 the page first gets "refus 15", and the second answer is dropped; for i = 9 it
      // gets its arguments, and again the second answer is dropped.
      Resultat r = i % 5 == 0 ? Resultat(erreur("refus " + std::to_string(i))) : Resultat(a.args);
      a.repondre(r);
      if (i % 3 == 0) a.repondre(json("seconde réponse"));  // ignored
    };
    commandes["desordre"] = [repondre, sur_place](coquille::pont::Appel& a) {
      const int i = a.args.value("i", -1);
      if (sur_place(i)) return repondre(std::move(a));
      // Later calls answered sooner: the replies come back out of order.
      std::thread([a = std::move(a), i, repondre]() mutable {
        // Call 0 waits 6 ms and call 299 just 20 microseconds, so calls sent last tend to be
        // answered first.
        std::this_thread::sleep_for(std::chrono::microseconds((300 - i) * 20));
        repondre(std::move(a));
      }).detach();
    };
    commandes["lente"] = [&tardives](coquille::pont::Appel& a) {
      std::thread([a = std::move(a), &tardives] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        a.repondre(json("trop tard"));
        // Counted after the answer was given, even though its page may be gone. The counter
        // belongs to the test, which stays in executer() while the reloaded page waits 1200 ms.
        ++tardives;
      }).detach();
    };
  }

  // A window request from the runtime, as the commands make them; the
  // answer is dropped.
  void fermer_depuis_le_runtime(std::string label) {
    // The coroutine gets what it needs as parameters, which are kept in its own frame. Captures
    // would live in the lambda object, and that is gone as soon as this statement ends, possibly
    // before the coroutine resumes.
    execution::lancer([](Coquille* c, std::string l) -> boost::asio::awaitable<void> {
      (void)co_await c->fermer_fenetre(std::move(l));
    }(coquille.get(), std::move(label)));
  }

  // The first visible message box, once one shows.
  static GtkDialog* boite_visible() {
    // The list belongs to the caller, the windows in it to GTK: just the list is freed. The result
    // is null while no box shows, and callers poll until one does.
    GList* tout = gtk_window_list_toplevels();
    GtkDialog* trouve = nullptr;
    for (GList* l = tout; l != nullptr; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) trouve = GTK_DIALOG(l->data);
    g_list_free(tout);
    return trouve;
  }

  fs::path dossier;
  // Declared before coquille and therefore destroyed after it: the shell's table points into these
  // texts.
  Fichiers fichiers;
  std::unique_ptr<Coquille> coquille;
  // Commands added by a single test, by name. Without an entry, a call such as "test_pret" is
  // refused as unknown.
  std::map<std::string, std::function<void(coquille::pont::Appel&)>> commandes;
  // What the page passed to fin(); it stays null if the page never got that far.
  json resultat;
  int sorties = 0;
};

TEST_F(Coquille_, LePontRepondEmetEtRefuseCeQuIlFaut) {
  fichiers.ajouter("/pont.html", page("pont.js"));
  fichiers.ajouter("/pont.js", PONT_JS);
  // The index has the same content as the test page because it is what the scheme serves for an
  // unknown path. The body of "/cartes/inconnue" is compared with it below.
  fichiers.ajouter("/index.html", page("pont.js"));
  fichiers.ajouter("/donnees.json", R"({"a":1})");
  // The table holds the plain name, with its space and accent; the page asks for the
  // percent-encoded form.
  fichiers.ajouter("/dossier un/données.json", R"({"b":2})");
  construire("pont.html");
  ASSERT_EQ(executer(), 0);
  const json& r = resultat;
  // Looking up a missing key in a const json is undefined behaviour, so nothing below may run
  // unless the page really sent its results.
  ASSERT_TRUE(r.is_object()) << r;

  EXPECT_FALSE(r["enLigne"]) << "inline script ran despite the policy";
  EXPECT_EQ(r["fenetre"], "main");
  EXPECT_EQ(r["echo"], (json{{"ok", true}, {"v", {{"a", {1, "é", nullptr}}}}}));
  // The text form of a call must give the same answer as the object form, for a success and for a
  // refusal.
  EXPECT_EQ(r["echoTexte"], r["echo"]);
  EXPECT_EQ(r["inconnueTexte"], r["inconnue"]);
  EXPECT_EQ(r["echoFil"], (json{{"ok", true}, {"v", {{"fil", {{"b", true}}}}}}));
  EXPECT_EQ(r["inconnue"], (json{{"ok", false}, {"e", "Commande inconnue : commande_inconnue"}}));
  EXPECT_EQ(r["casse"], (json{{"ok", false}, {"e", "Commande inconnue : ECHO"}}));
  EXPECT_FALSE(r["utf8"]["ok"]);
  EXPECT_NE(r["utf8"]["e"].get<std::string>().find("UTF-8"), std::string::npos) << r["utf8"];

  // One entry for each malformed message in the script; a lost answer would have kept the page
  // from reaching fin().
  ASSERT_EQ(r["malformes"].size(), 8u);
  for (const auto& m : r["malformes"]) {
    EXPECT_FALSE(m["ok"]) << m;
    EXPECT_TRUE(m.contains("e") && m["e"].get<std::string>().starts_with("Message du pont refusé")) << m;
  }
  // The bridge allows 64 levels, fewer than the 128 that analyser() allows by default.
  EXPECT_EQ(r["profond"],
            (json{{"ok", false},
                  {"e", "Message du pont refusé : JSON invalide : imbrication trop profonde (plus de 64 niveaux)"}}));
  // Both outcomes are accepted, since a message that WebKit gives up on never reaches the shell.
  // What counts is that the calls after it still work.
  EXPECT_TRUE(r["tresProfond"] == "pendant" || r["tresProfond"]["ok"] == false) << r["tresProfond"];
  EXPECT_FALSE(r["gros"]["ok"]);
  EXPECT_NE(r["gros"].value("e", "").find("trop volumineux"), std::string::npos) << r["gros"].dump().substr(0, 200);

  // A known operation that isn't permitted and a name that doesn't exist are both refused, the
  // first with a text of its own.
  EXPECT_EQ(r["refusee"], (json{{"ok", false}, {"e", "Opération « fenetre.deplacer » non autorisée"}}));
  EXPECT_FALSE(r["facInconnue"]["ok"]);
  EXPECT_EQ(r["label"], (json{{"ok", true}, {"v", "main"}}));
  EXPECT_EQ(r["infos"]["v"],
            (json{{"nom", "KIVO Dashboard"}, {"version", "1.7.5"}, {"identifiant", "com.kesra.kivo.dashboard"}}));
  // These paths lie under the XDG folders set in SetUp(), each followed by the application's
  // identifier.
  EXPECT_EQ(r["chemins"]["v"]["donnees"], (dossier / "data" / "com.kesra.kivo.dashboard").string());
  EXPECT_EQ(r["chemins"]["v"]["journaux"], (dossier / "state" / "com.kesra.kivo.dashboard" / "logs").string());
  EXPECT_EQ(r["evt"], (json{{"de", "fil"}, {"texte", "\"</script>"}}));
  EXPECT_EQ(r["emis"], (json{{"ok", true}, {"v", nullptr}}));
  EXPECT_EQ(r["evt2"], (json{{"x", 1}}));
  // Sending an event to a window that doesn't exist is no error.
  EXPECT_EQ(r["emisAilleurs"], (json{{"ok", true}, {"v", nullptr}}));
  EXPECT_EQ(r["donnees"], (json{{"statut", 200},
                                {"type", "application/json"},
                                {"politique", "script-src 'self'; object-src 'none'; base-uri 'self'"},
                                {"corps", R"({"a":1})"}}));
  EXPECT_EQ(r["encode"]["corps"], R"({"b":2})");
  // An unknown path isn't answered with 404: it gets the index page with status 200, which lets
  // the page's own router handle the address.
  EXPECT_EQ(r["absent"]["statut"], 200);
  EXPECT_EQ(r["absent"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(r["absent"]["corps"], page("pont.js"));
  // The same scheme with another host must fail outright and not fall back to the index.
  EXPECT_TRUE(r["autreHote"].contains("erreur")) << r["autreHote"];
  EXPECT_EQ(sorties, 1);
}

// Replies given from every kind of place at once (the main loop, other
// threads, out of order, some twice) each reach their own call once, with
// their text; replies to a page that has gone are dropped.
TEST_F(Coquille_, LesReponsesMeleesArriventChacuneASonAppel) {
  fichiers.ajouter("/desordre.html", page("desordre.js"));
  fichiers.ajouter("/desordre.js", DESORDRE_JS);
  construire("desordre.html");
  std::atomic<int> tardives{0};
  // A quarter of the 300 calls are answered inside the handler, before it returns; the others come
  // from threads.
  commandes_melees(tardives, [](int i) { return i % 4 == 0; });
  ASSERT_EQ(executer(), 0);
  const json& r = resultat;
  ASSERT_TRUE(r.is_object()) << r;
  EXPECT_EQ(r["premiere"]["n"], 300);
  // Cut short because each entry holds a full answer, and 300 wrong ones would flood the log.
  EXPECT_EQ(r["premiere"]["fausses"], json::array()) << r["premiere"]["fausses"].dump().substr(0, 500);
  EXPECT_EQ(r["apres"], (json{{"ok", true}, {"v", {{"x", 1}}}}));
  // All 20 slow commands did run to their end; it is their answers that had no page left.
  EXPECT_EQ(tardives.load(), 20);
}

TEST_F(Coquille_, LesAppelsDUnLotRepondentCommeSeulsEtUneSeuleFois) {
  fichiers.ajouter("/lots.html", page("lots.js"));
  fichiers.ajouter("/lots.js", LOTS_JS);
  construire("lots.html");
  std::atomic<int> tardives{0};
  // All answered after the batch's reply.
  commandes_melees(tardives, [](int) { return false; });
  ASSERT_EQ(executer(), 0);
  const json& r = resultat;
  ASSERT_TRUE(r.is_object()) << r;
  // Sixty calls of four kinds plus two malformed ones, which must be refused one by one without
  // spoiling the rest of the batch.
  EXPECT_EQ(r["premiere"]["n"], 62);
  EXPECT_EQ(r["premiere"]["fausses"], json::array()) << r["premiere"]["fausses"].dump().substr(0, 800);
  // Both paths were taken.
  EXPECT_GT(r["premiere"]["pretes"].get<int>(), 0);
  // The first count is answers in the batch's own reply, the second those that came later as
  // events. "echo" and the label are answered at once; "desordre" comes from threads.
  EXPECT_GT(r["premiere"]["tardives"].get<int>(), 0);
  // The reloaded page hears nothing of the answers meant for the one before.
  EXPECT_EQ(r["entendues"], 0);
  EXPECT_EQ(r["apres"], (json{{"ok", true}, {"v", {{"x", 1}}}}));
  EXPECT_EQ(tardives.load(), 10);
}

TEST_F(Coquille_, LaPageNeQuittePasSonOrigine) {
  fichiers.ajouter("/navigation.html", page("navigation.js"));
  fichiers.ajouter("/navigation.js", NAVIGATION_JS);
  construire("navigation.html");
  ASSERT_EQ(executer(), 0);
  // The address is unchanged although the script assigned another one.
  EXPECT_EQ(resultat["adresse"], "kivo://app/navigation.html") << resultat;
  // The foreign frame never loaded; no pop-up window was made.
  EXPECT_FALSE(resultat["cadre"].get<std::string>().starts_with("http://")) << resultat;
  EXPECT_TRUE(resultat["ouverte"].is_null()) << resultat;
}

TEST_F(Coquille_, AlerteConfirmationEtSaisieSontDesBoitesNatives) {
  fichiers.ajouter("/dialogues.html", page("dialogues.js"));
  fichiers.ajouter("/dialogues.js", DIALOGUES_JS);
  construire("dialogues.html");
  // The answers the "user" gives, box after box.
  struct Etape {
    const char* texte;
    int reponse;
  };
  // Static, like the other variables shared with the timer: its callback is a plain function and
  // can capture nothing.
  static const Etape etapes[] = {{"Bonjour", GTK_RESPONSE_OK},
                                 {"Supprimer la scène ?", GTK_RESPONSE_OK},
                                 {"Vraiment ?", GTK_RESPONSE_CANCEL},
                                 {"Nom ?", GTK_RESPONSE_OK},
                                 {"Continuer ?", GTK_RESPONSE_YES}};
  static std::size_t etape = 0;
  static std::vector<std::string> vus;
  g_timeout_add(100, +[](gpointer) -> gboolean {
    GtkDialog* d = boite_visible();
    // Between two boxes nothing is visible, and after the last answer there is nothing left to
    // give. The timer keeps running in both cases.
    if (d == nullptr || etape >= std::size(etapes)) return G_SOURCE_CONTINUE;
    gchar* texte = nullptr;
    // g_object_get() hands out a copy of the text, which is freed below.
    g_object_get(d, "text", &texte, nullptr);
    vus.emplace_back(texte ? texte : "");
    g_free(texte);
    gtk_dialog_response(d, etapes[etape++].reponse);
    return G_SOURCE_CONTINUE;
  }, nullptr);
  ASSERT_EQ(executer(), 0);
  // The texts prove the order as well as the number of boxes. The call with the unknown kind adds
  // none, so it was refused before any box appeared.
  EXPECT_EQ(vus, (std::vector<std::string>{"Bonjour", "Supprimer la scène ?", "Vraiment ?", "Nom ?", "Continuer ?"}));
  EXPECT_EQ(resultat["oui"], true);
  EXPECT_EQ(resultat["non"], false);
  // Accepting the box without typing returns the text proposed by the page.
  EXPECT_EQ(resultat["saisie"], "défaut");
  EXPECT_EQ(resultat["boite"], (json{{"ok", true}, {"v", true}}));
  EXPECT_FALSE(resultat["mauvaisGenre"]["ok"]);
}

TEST_F(Coquille_, SeulUnFichierChoisiSeLitEtLeMagasinSEnregistre) {
  const fs::path choisi = dossier / "splits.txt";
  // The two lines end differently on purpose: reading the text must keep both endings as they are,
  // and reading by lines must remove both.
  std::ofstream(choisi) << "un\r\ndeux\n";
  // A file beside the chosen one, to show that the choice opens one file and not its folder.
  std::ofstream(dossier / "voisin.txt") << "x";
  // Scripts come from files only (the page's policy blocks inline ones).
  fichiers.ajouter("/chemins.js", "window.CHEMIN = " + json(choisi.string()).dump() +
                                      "; window.VOISIN = " + json((dossier / "voisin.txt").string()).dump() + ";");
  fichiers.ajouter("/fichiers.html",
                   "<!doctype html><html><head></head><body><script src=\"/commun.js\"></script>"
                   "<script src=\"/chemins.js\"></script><script src=\"/fichiers.js\"></script></body></html>");
  fichiers.ajouter("/fichiers.js", FICHIERS_JS);
  construire("fichiers.html");
  static std::string cible;
  cible = choisi.string();
  // Pick `choisi` in the file chooser once it shows: name the file, let the
  // chooser load its folder, then accept (again until it closes).
  g_timeout_add(200, +[](gpointer) -> gboolean {
    static int essais = 0;
    GList* tout = gtk_window_list_toplevels();
    for (GList* l = tout; l != nullptr; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        // One step per tick: the first visit names the file, and the later ones press the accept
        // button. Accepting may have no effect while the folder is still loading, so it is
        // repeated until the window is gone.
        if (essais++ == 0) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(l->data), cible.c_str());
        else gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
      }
    }
    g_list_free(tout);
    return G_SOURCE_CONTINUE;
  }, nullptr);
  ASSERT_EQ(executer(), 0);
  const json& r = resultat;
  // The same call succeeds further down; choosing the file in between is the one difference.
  EXPECT_FALSE(r["avant"]["ok"]) << r["avant"];
  EXPECT_NE(r["avant"]["e"].get<std::string>().find("Accès refusé"), std::string::npos) << r["avant"];
  EXPECT_EQ(r["ouvrir"], (json{{"ok", true}, {"v", choisi.string()}}));
  EXPECT_EQ(r["apres"], (json{{"ok", true}, {"v", "un\r\ndeux\n"}}));
  EXPECT_EQ(r["lignes"], (json{{"ok", true}, {"v", {"un", "deux"}}}));
  EXPECT_EQ(r["octets"], (json{{"ok", true}, {"v", "dW4NCmRldXgK"}}));
  EXPECT_FALSE(r["voisin"]["ok"]);
  // Being allowed to read the chosen file doesn't allow the page to write it.
  EXPECT_EQ(r["ecrire"], (json{{"ok", false}, {"e", "Opération « fs.ecrire » non autorisée"}}));
  EXPECT_EQ(r["magasin"], (json{{{"ok", true}, {"v", nullptr}},
                                {{"ok", true}, {"v", nullptr}},
                                {{"ok", true}, {"v", nullptr}},
                                {{"ok", true}, {"v", {{"valeur", "fr"}}}}}));
  // Read from disk after the loop has ended, so this checks what was really saved and not what the
  // store holds in memory.
  std::ifstream f(dossier / "data" / "com.kesra.kivo.dashboard" / "kivo-config.dat");
  EXPECT_EQ(json::parse(f), (json{{"langue", "fr"}}));
}

TEST_F(Coquille_, LApercuSurLaBoucleLocaleRecoitLesEvenementsMaisPasLesCommandes) {
  faux::ServeurHttpFaux serveur;
  // Written by the server's handler and read by the timer on the main loop, hence atomic.
  std::atomic<bool> pret{false};
  json retour;
  // Guards retour, which the server fills and the test reads at the end.
  std::mutex verrou;
  serveur.route("GET", "/apercu.html", [](const faux::RequeteRecue&) {
    auto r = faux::ReponseFaux::texte(APERCU_HTML);
    r.entetes = {{"Content-Type", "text/html; charset=utf-8"}};
    return r;
  });
  serveur.route("POST", "/pret", [&](const faux::RequeteRecue&) {
    // The page posts here after putting its listener in place, so the event can't come too early.
    coquille->emettre("test:vers-apercu", {{"n", 7}});
    return faux::ReponseFaux::texte("");
  });
  serveur.route("POST", "/resultat", [&](const faux::RequeteRecue& q) {
    {
      std::lock_guard l(verrou);
      // With exceptions turned off, a broken body gives a discarded value and no exception inside
      // the server.
      retour = json::parse(q.corps, nullptr, false);
    }
    // Set once retour is complete, because this flag starts the closing of the windows.
    pret = true;
    return faux::ReponseFaux::texte("");
  });

  fichiers.ajouter("/apercu-main.html",
                   "<!doctype html><html><head></head><body><script src=\"/commun.js\"></script>"
                   "<script src=\"/url.js\"></script><script src=\"/apercu-main.js\"></script></body></html>");
  // The server's address is known at run time only, and the page's policy blocks inline scripts,
  // so the address travels as a small script file.
  fichiers.ajouter("/url.js", "window.URL_APERCU = " + json(serveur.url("/apercu.html")).dump() + ";");
  fichiers.ajouter("/apercu-main.js", APERCU_MAIN_JS);
  construire("apercu-main.html");
  json creation;
  commandes["test_creation"] = [&](coquille::pont::Appel& a) {
    creation = a.args;
    a.repondre(nullptr);
  };
  // Once the preview has reported: close the main window first (the
  // application keeps running), then the preview (it exits).
  static std::function<void()> suite;
  int etape = 0;
  bool existait_apres_main = false;
  int sorties_apres_main = -1;
  suite = [&] {
    // Each step runs once, because etape moves on. The second waits until the main window is
    // really gone, as the request made in the first is carried out later.
    if (etape == 0 && pret) {
      fermer_depuis_le_runtime("main");
      etape = 1;
    } else if (etape == 1 && !coquille->fenetre_existe("main")) {
      existait_apres_main = coquille->fenetre_existe("diffusion");
      sorties_apres_main = sorties;
      fermer_depuis_le_runtime("diffusion");
      etape = 2;
    }
  };
  g_timeout_add(100, +[](gpointer) -> gboolean {
    suite();
    return G_SOURCE_CONTINUE;
  }, nullptr);
  ASSERT_EQ(executer(), 0);

  EXPECT_EQ(creation["r"], (json{{"ok", true}, {"v", nullptr}}));
  // A label can't be used twice, and the preview accepts no page from a remote site.
  EXPECT_FALSE(creation["double"]["ok"]);
  EXPECT_FALSE(creation["loin"]["ok"]);
  std::lock_guard l(verrou);
  // The preview page is refused an ordinary command and a built-in one alike, but the event still
  // reached it.
  EXPECT_NE(retour["refus"].get<std::string>().find("Commandes réservées aux pages de l'application"),
            std::string::npos)
      << retour;
  EXPECT_NE(retour["facilite"].get<std::string>().find("Commandes réservées"), std::string::npos) << retour;
  EXPECT_EQ(retour["evt"], (json{{"n", 7}}));
  EXPECT_EQ(retour["fenetre"], "diffusion");
  EXPECT_TRUE(existait_apres_main);
  // Zero exits after the main window closed, one at the end: the application stops with its last
  // window, not with its main one.
  EXPECT_EQ(sorties_apres_main, 0);
  EXPECT_EQ(sorties, 1);
}

TEST_F(Coquille_, LaPreparationPrecedeLAffichageEtQuitterRendSonCode) {
  fichiers.ajouter("/cycle.html", page("cycle.js"));
  fichiers.ajouter("/cycle.js", CYCLE_JS);
  construire("cycle.html");
  // Both start as the opposite of what is expected, so a hook that never ran would fail the test.
  bool existait = false, visible = true;
  int appels = 0;
  coquille->sur_preparation([&](Coquille& c) -> Ou<void> {
    ++appels;
    existait = c.fenetre_existe("main");
    visible = false;
    GList* tout = gtk_window_list_toplevels();
    // One visible window is enough to make this true. The main window must exist at this stage but
    // not be on screen yet.
    for (GList* l = tout; l != nullptr; l = l->next) visible = visible || gtk_widget_get_visible(GTK_WIDGET(l->data));
    g_list_free(tout);
    return {};
  });
  // The main window as configured; then an attempt to shrink it below its minimum.
  static GtkWindow* principale = nullptr;
  static int largeur = 0, hauteur = 0, largeur_reduite = 0, hauteur_reduite = 0;
  static std::string titre;
  static Coquille* c = nullptr;
  c = coquille.get();
  commandes["test_pret"] = [&](coquille::pont::Appel& a) {
    a.repondre(nullptr);
    GList* tout = gtk_window_list_toplevels();
    for (GList* l = tout; l != nullptr; l = l->next)
      if (gtk_widget_get_visible(GTK_WIDGET(l->data))) principale = GTK_WINDOW(l->data);
    g_list_free(tout);
    ASSERT_NE(principale, nullptr);
    titre = gtk_window_get_title(principale);
    // Taken before the resize, so this is the size the window was opened with.
    gtk_window_get_size(principale, &largeur, &hauteur);
    gtk_window_resize(principale, 300, 200);
    // The new size comes through the display server some time later, so it is read after half a
    // second. Asked for 300 x 200, the window must stop at 800 x 500.
    g_timeout_add(500, +[](gpointer) -> gboolean {
      gtk_window_get_size(principale, &largeur_reduite, &hauteur_reduite);
      c->quitter(7);
      c->quitter(8);  // a second request changes nothing
      return G_SOURCE_REMOVE;
    }, nullptr);
  };
  EXPECT_EQ(executer(), 7);
  EXPECT_EQ(appels, 1);
  EXPECT_TRUE(existait);
  EXPECT_FALSE(visible);
  EXPECT_EQ(sorties, 1);
  EXPECT_EQ(titre, "KIVO Dashboard");
  EXPECT_EQ(largeur, 1280);
  EXPECT_EQ(hauteur, 720);
  EXPECT_EQ(largeur_reduite, 800);
  EXPECT_EQ(hauteur_reduite, 500);
}

// Reports the counter as it was before adding one: null on the first run, "1" on the second.
const char* STOCKAGE_JS = R"JS(
(async () => {
  const avant = localStorage.getItem("compteur");
  localStorage.setItem("compteur", String(Number(avant || 0) + 1));
  fin({ avant });
})();
)JS";

// Two runs on the same data folder: the page's localStorage survives.
TEST_F(Coquille_, LeStockageDeLaPageSurvitAuRedemarrage) {
  fichiers.ajouter("/stockage.html", page("stockage.js"));
  fichiers.ajouter("/stockage.js", STOCKAGE_JS);
  construire("stockage.html");
  ASSERT_EQ(executer(), 0);
  EXPECT_TRUE(resultat["avant"].is_null()) << resultat;
  // The first shell must be gone before the second opens the same data folder. The folder itself
  // stays until TearDown().
  coquille.reset();
  construire("stockage.html");
  ASSERT_EQ(executer(), 0);
  EXPECT_EQ(resultat["avant"], "1");
  EXPECT_TRUE(fs::exists(dossier / "data" / "com.kesra.kivo.dashboard" / "webview"));
}

TEST_F(Coquille_, UnePreparationEnEchecArreteAvec101SansCrochetDeSortie) {
  fichiers.ajouter("/cycle.html", page("cycle.js"));
  fichiers.ajouter("/cycle.js", CYCLE_JS);
  construire("cycle.html");
  // A failed preparation ends the run with 101. The exit hook must not run then, as it would clean
  // up after a start that never happened.
  coquille->sur_preparation([](Coquille&) -> Ou<void> { return erreur("Impossible de trouver app_data_dir : test"); });
  EXPECT_EQ(executer(), 101);
  EXPECT_EQ(sorties, 0);
}

TEST_F(Coquille_, FermerLaDerniereFenetreLanceLaSortie) {
  fichiers.ajouter("/cycle.html", page("cycle.js"));
  fichiers.ajouter("/cycle.js", CYCLE_JS);
  construire("cycle.html");
  commandes["test_pret"] = [&](coquille::pont::Appel& a) {
    a.repondre(nullptr);
    // The call is answered first, while its page still exists. No test code calls quitter() here:
    // closing the last window must end the loop by itself, with code 0.
    fermer_depuis_le_runtime("main");
  };
  EXPECT_EQ(executer(), 0);
  EXPECT_EQ(sorties, 1);
  EXPECT_FALSE(coquille->fenetre_existe("main"));
}

// The number of windows with that title, on the main loop.
int fenetres_titrees(const char* titre) {
  // A window without a title gives a null pointer, which g_strcmp0() accepts.
  int n = 0;
  GList* tout = gtk_window_list_toplevels();
  for (GList* l = tout; l != nullptr; l = l->next)
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), titre) == 0) ++n;
  g_list_free(tout);
  return n;
}

// Creating, closing and focusing from the runtime answer once the main loop
// has done it: not while the loop is busy, and what fenetre_existe() says
// right after the answer is what the screen holds.
TEST_F(Coquille_, LesFenetresRepondentUneFoisLeTravailFait) {
  fichiers.ajouter("/cycle.html", page("cycle.js"));
  fichiers.ajouter("/cycle.js", CYCLE_JS);
  fichiers.ajouter("/apercu.html", "<!doctype html><html><body><p>aperçu</p></body></html>");
  construire("cycle.html");
  // Set by the coroutine on the runtime and read on the main loop, hence atomic.
  std::atomic<bool> creation_repondue{false};
  bool repondue_pendant_blocage = true;
  struct Constat {
    Ou<void> creation, doublon, fermeture, focus_absente, fermeture_absente;
    // The starting values are the wrong answers, so a step that was never reached can't pass for a
    // success.
    bool existe_apres_creation = false, existe_apres_fermeture = true;
    int a_l_ecran_apres_creation = -1, a_l_ecran_apres_fermeture = -1;
  } c;
  // Captures nothing and receives pointers, which the coroutine keeps in its own frame. What they
  // point to belongs to the test and outlives the coroutine's last step, quitter().
  auto scenario = [](Coquille* coq, Constat* c, std::atomic<bool>* repondue) -> boost::asio::awaitable<void> {
    NouvelleFenetre n;
    n.label = "diffusion";
    n.url = "apercu.html";
    n.titre = "Aperçu de test";
    n.largeur = 640;
    n.hauteur = 360;
    c->creation = co_await coq->creer_fenetre(n);
    *repondue = true;
    c->existe_apres_creation = coq->fenetre_existe("diffusion");
    auto compter = [] { return fenetres_titrees("Aperçu de test"); };
    // GTK may be used from the main loop only, so the count is made there and its result brought
    // back to the coroutine.
    c->a_l_ecran_apres_creation = co_await execution::sur_boucle_principale(compter);
    // The first window is still open, so the same label must be refused, and the count on screen
    // was taken before this attempt.
    c->doublon = co_await coq->creer_fenetre(n);

    c->fermeture = co_await coq->fermer_fenetre("diffusion");
    c->existe_apres_fermeture = coq->fenetre_existe("diffusion");
    c->a_l_ecran_apres_fermeture = co_await execution::sur_boucle_principale(compter);
    c->focus_absente = co_await coq->focaliser_fenetre("diffusion");
    // Closing a window that is already gone succeeds, since the wanted state is reached. Focusing
    // it, just before, is an error.
    c->fermeture_absente = co_await coq->fermer_fenetre("diffusion");
    // Comes last, so all the fields of c are filled when executer() returns.
    coq->quitter(0);
  };
  commandes["test_pret"] = [&](coquille::pont::Appel& a) {
    a.repondre(nullptr);
    execution::lancer(scenario(coquille.get(), &c, &creation_repondue));
    // The main loop busy for a while: the creation cannot be done meanwhile,
    // so it cannot have been answered either.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    repondue_pendant_blocage = creation_repondue.load();
  };
  EXPECT_EQ(executer(), 0);
  // Answered during the 500 ms pause would mean that the runtime had replied before the window was
  // made.
  EXPECT_FALSE(repondue_pendant_blocage);
  ASSERT_TRUE(c.creation) << c.creation.error();
  EXPECT_TRUE(c.existe_apres_creation);
  EXPECT_EQ(c.a_l_ecran_apres_creation, 1);
  ASSERT_FALSE(c.doublon);
  EXPECT_EQ(c.doublon.error(), "Une fenêtre « diffusion » existe déjà");
  ASSERT_TRUE(c.fermeture) << c.fermeture.error();
  EXPECT_FALSE(c.existe_apres_fermeture);
  EXPECT_EQ(c.a_l_ecran_apres_fermeture, 0);
  ASSERT_FALSE(c.focus_absente);
  EXPECT_EQ(c.focus_absente.error(), "Fenêtre « diffusion » introuvable");
  EXPECT_TRUE(c.fermeture_absente);
  EXPECT_EQ(sorties, 1);
}

// A real XDND drag from another window of this process, driven with XTest:
// the page hears "survol" then "drop" with the absolute path and a position,
// the path becomes readable, and WebKit still hands the page its DOM drop.
TEST_F(Coquille_, UnFichierDeposeDepuisLeBureauArriveALaPage) {
  using FauxMouvement = int (*)(void*, int, int, int, unsigned long);
  using FauxBouton = int (*)(void*, unsigned, int, unsigned long);
  using Vider = int (*)(void*);
  // Loaded at run time so that the tests build without this library, and are skipped where it is
  // missing.
  void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
  if (xtst == nullptr) GTEST_SKIP() << "libXtst absente : pas de glisser-déposer simulé";
  static auto mouvement = reinterpret_cast<FauxMouvement>(::dlsym(xtst, "XTestFakeMotionEvent"));
  static auto bouton = reinterpret_cast<FauxBouton>(::dlsym(xtst, "XTestFakeButtonEvent"));
  // XFlush belongs to Xlib, which GTK has already loaded; it is searched among the libraries
  // present in the process.
  static auto vider = reinterpret_cast<Vider>(::dlsym(RTLD_DEFAULT, "XFlush"));
  ASSERT_TRUE(mouvement && bouton && vider);

  static fs::path fichier;
  fichier = dossier / "déposé.txt";
  std::ofstream(fichier) << "contenu déposé";
  fichiers.ajouter("/depot.html", page("depot.js"));
  fichiers.ajouter("/depot.js", DEPOT_JS);
  construire("depot.html");

  commandes["test_pret"] = [](coquille::pont::Appel& a) {
    a.repondre(nullptr);
    // The main window to the right, a drag source on the left.
    GList* tout = gtk_window_list_toplevels();
    // Moved out of the way of the source window, which covers the first 200 pixels. The expected
    // drop position below depends on this 300.
    for (GList* l = tout; l != nullptr; l = l->next)
      if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_move(GTK_WINDOW(l->data), 300, 0);
    g_list_free(tout);
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
    gtk_window_move(GTK_WINDOW(source), 0, 0);
    GtkWidget* zone = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), zone);
    // The source offers a list of file addresses, the form in which file managers pass files.
    GtkTargetEntry cible{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(zone, GDK_BUTTON1_MASK, &cible, 1, GDK_ACTION_COPY);
    using DonneesDemandees = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
    DonneesDemandees donner = [](GtkWidget*, GdkDragContext*, GtkSelectionData* d, guint, guint, gpointer) {
      // The name has accents, so the address is percent-encoded. The shell has to turn it back
      // into the real path.
      gchar* uri = g_filename_to_uri(fichier.c_str(), nullptr, nullptr);
      gchar* uris[] = {uri, nullptr};
      gtk_selection_data_set_uris(d, uris);
      g_free(uri);
    };
    g_signal_connect(zone, "drag-data-get", G_CALLBACK(donner), nullptr);
    gtk_widget_show_all(source);

    // Press on the source, travel onto the webview, release.
    static int pas = 0;
    g_timeout_add(60, +[](gpointer) -> gboolean {
      void* x = gdk_x11_get_default_xdisplay();
      // One step each 60 ms, as GTK needs to see a movement and not a jump. Ticks 0 to 4 wait, 5
      // puts the pointer on the source, 6 presses, 7 to 29 move 25 right and 8 down each time, 30
      // to 33 hold still so the target can answer, and 34 releases.
      const int i = pas++;
      if (i < 5) return G_SOURCE_CONTINUE;  // let both windows map
      if (i == 5) mouvement(x, -1, 100, 100, 0);
      else if (i == 6) bouton(x, 1, 1, 0);
      else if (i < 30) mouvement(x, -1, 100 + (i - 6) * 25, 100 + (i - 6) * 8, 0);
      else if (i == 34) bouton(x, 1, 0, 0);
      // Requests are buffered by Xlib; without this they might stay in this process. The release
      // on tick 34 passes here too before the timer ends.
      vider(x);
      return i < 34 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, nullptr);
  };
  // The page waits for the file event without a limit of its own, so a drag that fails ends here,
  // after 30 seconds.
  ASSERT_EQ(executer(std::chrono::seconds(30)), 0);

  const json& e = resultat["evenements"];
  ASSERT_TRUE(e.is_array() && !e.empty()) << resultat;
  // Hovering must be announced before the drop, so the page can mark its target in time.
  EXPECT_EQ(e.front()["type"], "survol") << e;
  const json& depot = e.back();
  EXPECT_EQ(depot["type"], "drop") << e;
  EXPECT_EQ(depot["chemins"], json::array({fichier.string()}));
  // Released at x = 100 + 23 * 25 = 675 on the screen, the webview starting at 300.
  EXPECT_NEAR(depot["position"]["x"].get<int>(), 375, 30) << depot;
  // The page never opened a file chooser: the drop alone made this path readable.
  EXPECT_EQ(resultat["lecture"], (json{{"ok", true}, {"v", "contenu déposé"}}));
  // WebKit's own drop reached the page too (its DataTransfer lists the
  // types but, for such drags, no File objects: the paths above are the way).
  ASSERT_TRUE(resultat["dom"].is_object()) << resultat;
  EXPECT_NE(std::ranges::find(resultat["dom"]["types"], "text/uri-list"), resultat["dom"]["types"].end()) << resultat;
}

// A drag inside the page (HTML5 drag and drop between two elements) is the
// page's own business: it still works, and no file event is sent.
TEST_F(Coquille_, UnGlisserDeposerDansLaPageResteALaPage) {
  using FauxMouvement = int (*)(void*, int, int, int, unsigned long);
  using FauxBouton = int (*)(void*, unsigned, int, unsigned long);
  using Vider = int (*)(void*);
  void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
  if (xtst == nullptr) GTEST_SKIP() << "libXtst absente : pas de glisser-déposer simulé";
  static auto mouvement = reinterpret_cast<FauxMouvement>(::dlsym(xtst, "XTestFakeMotionEvent"));
  static auto bouton = reinterpret_cast<FauxBouton>(::dlsym(xtst, "XTestFakeButtonEvent"));
  static auto vider = reinterpret_cast<Vider>(::dlsym(RTLD_DEFAULT, "XFlush"));
  ASSERT_TRUE(mouvement && bouton && vider);

  fichiers.ajouter("/glisser.html",
                   "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">"
                   "<div id=\"objet\" draggable=\"true\" style=\"position:absolute;left:20px;top:20px;width:100px;"
                   "height:100px;background:#c33\">carte</div>"
                   "<div id=\"zone\" style=\"position:absolute;left:400px;top:200px;width:300px;height:300px;"
                   "background:#3c3\">zone</div>"
                   "<script src=\"/commun.js\"></script><script src=\"/glisser.js\"></script></body></html>");
  fichiers.ajouter("/glisser.js", GLISSER_JS);
  construire("glisser.html");
  commandes["test_pret"] = [](coquille::pont::Appel& a) {
    a.repondre(nullptr);
    static int pas = 0;
    g_timeout_add(60, +[](gpointer) -> gboolean {
      void* x = gdk_x11_get_default_xdisplay();
      // Same rhythm as the drag above, with other distances. The press at (70, 70) is the middle
      // of the card, which covers 20 to 120 both ways. After 23 moves the pointer is at (530,
      // 346), inside the target that spans 400 to 700 across and 200 to 500 down.
      const int i = pas++;
      if (i < 5) return G_SOURCE_CONTINUE;
      if (i == 5) mouvement(x, -1, 70, 70, 0);  // the window sits at (0, 0)
      else if (i == 6) bouton(x, 1, 1, 0);
      else if (i < 30) mouvement(x, -1, 70 + (i - 6) * 20, 70 + (i - 6) * 12, 0);
      else if (i == 34) bouton(x, 1, 0, 0);
      vider(x);
      return i < 34 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, nullptr);
  };
  ASSERT_EQ(executer(std::chrono::seconds(30)), 0);
  // The text set at the start of the drag arrives at the drop, so the page's own data went through
  // untouched.
  EXPECT_EQ(resultat["vus"], (json{"dragstart", "drop:carte-3"})) << resultat;
  EXPECT_EQ(resultat["evenements"], json::array()) << resultat;
}

// --- Restart: a child process restarts into this test binary ---------------

// The restarted copy: with KIVO_TEST_TEMOIN set, this binary writes the
// arguments it was given there and ends before any test runs.
const bool temoin_lance = [] {
  // Runs while the program is being initialised, before main(). Without the variable it does
  // nothing, so ordinary runs go on to the tests.
  const char* temoin = std::getenv("KIVO_TEST_TEMOIN");
  if (temoin == nullptr) return false;
  std::ifstream ligne("/proc/self/cmdline", std::ios::binary);
  std::string tout{std::istreambuf_iterator<char>(ligne), std::istreambuf_iterator<char>()};
  std::string arguments;
  // The kernel lists the arguments with a zero byte after each one. The search starts behind the
  // first, the program's own name: "prog\0--automation\0un argument\0" becomes "--automation un
  // argument".
  for (std::size_t debut = tout.find('\0') + 1; debut < tout.size();) {
    const std::size_t fin = tout.find('\0', debut);
    arguments += (arguments.empty() ? "" : " ") + tout.substr(debut, fin - debut);
    debut = fin + 1;
  }
  // Written aside, then renamed: the test reads the file as soon as it exists.
  const std::string aside = std::string(temoin) + ".ecriture";
  std::ofstream(aside) << arguments;
  // The stream above was a temporary, closed at the end of its statement, so the text is complete
  // before the file gets its final name.
  std::rename(aside.c_str(), temoin);
  std::_Exit(0);
}();

TEST(Redemarrage, RelanceLExecutableAvecSesArgumentsEtSortAussitot) {
  const fs::path temoin = fs::temp_directory_path() / ("kivo-temoin-" + std::to_string(::getpid()));
  fs::remove(temoin);
  // The restart replaces or ends the process that asks for it, so it is done in a child and the
  // test stays alive to look at the result.
  const pid_t enfant = ::fork();
  ASSERT_GE(enfant, 0);
  if (enfant == 0) {
    ::setenv("KIVO_TEST_TEMOIN", temoin.c_str(), 1);
    auto c = construire_contexte();
    Coquille coq(std::move(*c), Options{false, {"--automation", "un argument"}});
    // Leaves a trace on disk, because a variable changed in the child would not be seen by the
    // parent.
    coq.sur_sortie([&](Coquille&) { std::ofstream(temoin.string() + ".sortie") << "crochet"; });
    coq.redemarrer();  // never returns
  }
  int statut = 0;
  ASSERT_EQ(::waitpid(enfant, &statut, 0), enfant);
  ASSERT_TRUE(WIFEXITED(statut));
  EXPECT_EQ(WEXITSTATUS(statut), 0);
  // The child's end doesn't prove that the restarted copy has finished writing, so the file is
  // awaited for up to 200 x 50 ms, ten seconds.
  for (int i = 0; i < 200 && !fs::exists(temoin); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream f(temoin);
  std::string contenu;
  std::getline(f, contenu);
  EXPECT_EQ(contenu, "--automation un argument");
  EXPECT_FALSE(fs::exists(temoin.string() + ".sortie")) << "the exit hook ran";
  fs::remove(temoin);
}

}  // namespace
}  // namespace kivo::coquille
