// Loaded by index.html as a classic script, right after #app and the frame's
// prerendered templates (scripts/vite-cadre-prerendu.mjs): puts the frame in
// the language the dashboard last showed into #app, so that WebKit paints it
// as soon as the HTML is read, then starts the page's modules.
//
// The language is the one the shell read from the settings store before the
// page loaded (window.__KIVO__.langueCadre, set at document start); without
// it (first start, unreadable settings, a plain browser) nothing is shown
// early, rather than a frame in a language that may not be the saved one,
// and the modules start at once.
//
// With the frame shown, the modules are asked for when its first frame
// begins: compiling them on arrival would otherwise hold WebKit's main thread
// ahead of that first paint (about 50 ms). Their requests then run while it
// paints. A page that gets no frame (a hidden window) starts them after
// DEMARRAGE_SANS_IMAGE_MS.
(() => {
  const DEMARRAGE_SANS_IMAGE_MS = 100;
  const entree = document.currentScript?.dataset.entree;
  let lance = false;
  const lancer = () => {
    if (lance || !entree) return;
    lance = true;
    const script = document.createElement("script");
    script.type = "module";
    script.crossOrigin = "";
    script.src = entree;
    document.head.append(script);
  };
  try {
    const langue = window.__KIVO__?.langueCadre;
    const app = document.getElementById("app");
    const modele = typeof langue === "string" && /^[a-z]{2}$/.test(langue) ? document.getElementById(`cadre-${langue}`) : null;
    if (!app || !(modele instanceof HTMLTemplateElement)) return lancer();
    document.documentElement.lang = langue;
    app.replaceChildren(modele.content.cloneNode(true));
    requestAnimationFrame(lancer);
    setTimeout(lancer, DEMARRAGE_SANS_IMAGE_MS);
  } catch (e) {
    lancer();
    throw e;
  }
})();
