// When the page first painted, on the wall clock (ms), shared by the
// dashboard's page (bench/demarrage.mjs, through WebDriver) and
// bench_echo_webkit's page. One function expression returning a Promise.
// WebKit reports "first-contentful-paint" only (no "first-paint"); a page
// without one (nothing contentful in 10 s) falls back to the next
// requestAnimationFrame, an upper bound, and says so in `source`.
() =>
  new Promise((resolve) => {
    // loadEventEnd is set once the load event's handlers are done.
    const charge = new Promise((r) => {
      if (document.readyState === "complete") setTimeout(r, 0);
      else addEventListener("load", () => setTimeout(r, 0), { once: true });
    });
    const rendre = (t, source) =>
      charge.then(() =>
        resolve({
          source,
          temps: performance.timeOrigin + t,
          origine: performance.timeOrigin,
          charge: performance.getEntriesByType("navigation")[0]?.loadEventEnd || null,
        }),
      );
    const trouver = () => performance.getEntriesByName("first-contentful-paint")[0];
    if (trouver()) return rendre(trouver().startTime, "first-contentful-paint");
    const o = new PerformanceObserver(() => {
      if (!trouver()) return;
      o.disconnect();
      clearTimeout(minuterie);
      rendre(trouver().startTime, "first-contentful-paint");
    });
    o.observe({ type: "paint", buffered: true });
    const minuterie = setTimeout(() => {
      o.disconnect();
      requestAnimationFrame((t) => rendre(t, "requestAnimationFrame"));
    }, 10000);
  })
