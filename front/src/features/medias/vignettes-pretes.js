// The <img> of each thumbnail, made when its data: URL arrives rather than
// when the grid draws it. WebKit parses a data: URL on the page's thread as
// soon as an image gets it as its source (about a millisecond for a
// thumbnail of tens of kilobytes, twelve to a page); made on arrival, while
// the page still waits for its other thumbnails, that cost leaves the frame
// that draws the grid.
const pretes = new Map(); // result id -> <img> not yet in the grid

function nouvelle(url) {
  const img = document.createElement("img");
  img.decoding = "async";
  img.draggable = false;
  img.src = url;
  return img;
}

/** A thumbnail of the latest page arrived: its image starts loading and decoding now. */
export function preparerVignette(id, url) {
  if (typeof document === "undefined") return;
  const img = nouvelle(url);
  // Decoded off the page's thread ahead of its first paint; nothing waits
  // for it, so a decoder that finishes late only leaves that paint to decode.
  img.decode?.().catch(() => {});
  pretes.set(id, img);
}

/** The grid's <img> for a result: the one made on arrival when it holds `url`, else a new one. */
export function prendreVignette(id, url) {
  const img = pretes.get(id);
  pretes.delete(id);
  return img !== undefined && img.getAttribute("src") === url ? img : nouvelle(url);
}

/** A new page, or the card closed: images not drawn yet are dropped. */
export function oublierVignettes() {
  pretes.clear();
}
