// Pictures for the end-to-end suites: plain-colour PNG files, and the pixels
// of a screenshot read back through a Chromium canvas.
import zlib from "node:zlib";

export function pngUni(largeur, hauteur, [r, g, b]) {
  const ligne = Buffer.alloc(1 + largeur * 4);
  for (let x = 0; x < largeur; x++) ligne.set([r, g, b, 255], 1 + 4 * x);
  const brut = Buffer.concat(Array.from({ length: hauteur }, () => ligne));
  const bloc = (type, donnees) => {
    const t = Buffer.concat([Buffer.from(type, "ascii"), donnees]);
    const n = Buffer.alloc(4);
    n.writeUInt32BE(donnees.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(t));
    return Buffer.concat([n, t, crc]);
  };
  const entete = Buffer.alloc(13);
  entete.writeUInt32BE(largeur, 0);
  entete.writeUInt32BE(hauteur, 4);
  entete.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    bloc("IHDR", entete),
    bloc("IDAT", zlib.deflateSync(brut)),
    bloc("IEND", Buffer.alloc(0)),
  ]);
}

// Pixels [r, g, b, a] at the given points of a PNG (transparent where nothing is drawn).
export async function lirePixels(navigateur, png, points) {
  const p = await navigateur.newPage();
  try {
    return await p.evaluate(async ([b64, pts]) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext("2d");
      ctx.drawImage(img, 0, 0);
      return pts.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]);
    }, [png.toString("base64"), points]);
  } finally {
    await p.close();
  }
}

// The pixels of a PNG decoded here, without a browser: {largeur, hauteur,
// px(x, y) -> [r, g, b, a]}. Only what screenshots are made of: 8 bits per
// channel, RGB or RGBA, not interlaced.
export function decoderPng(png) {
  const blocs = [];
  let entete = null;
  for (let i = 8; i < png.length; ) {
    const n = png.readUInt32BE(i);
    const type = png.toString("ascii", i + 4, i + 8);
    const donnees = png.subarray(i + 8, i + 8 + n);
    if (type === "IHDR") entete = donnees;
    else if (type === "IDAT") blocs.push(donnees);
    i += 12 + n;
  }
  const largeur = entete.readUInt32BE(0);
  const hauteur = entete.readUInt32BE(4);
  const [profondeur, couleur, , , entrelace] = entete.subarray(8, 13);
  if (profondeur !== 8 || (couleur !== 2 && couleur !== 6) || entrelace !== 0) throw new Error(`PNG non pris en charge (profondeur ${profondeur}, couleur ${couleur})`);
  const k = couleur === 6 ? 4 : 3;
  const brut = zlib.inflateSync(Buffer.concat(blocs));
  const ligne = largeur * k;
  const pix = Buffer.alloc(hauteur * ligne);
  // Each row is filtered against the row above, already decoded.
  for (let y = 0; y < hauteur; y++) {
    const filtre = brut[y * (ligne + 1)];
    const src = brut.subarray(y * (ligne + 1) + 1, (y + 1) * (ligne + 1));
    const o = y * ligne;
    for (let x = 0; x < ligne; x++) {
      const a = x >= k ? pix[o + x - k] : 0;
      const b = y > 0 ? pix[o - ligne + x] : 0;
      const c = x >= k && y > 0 ? pix[o - ligne + x - k] : 0;
      let p;
      if (filtre === 0) p = 0;
      else if (filtre === 1) p = a;
      else if (filtre === 2) p = b;
      else if (filtre === 3) p = (a + b) >> 1;
      else {
        const e = a + b - c;
        const [da, db, dc] = [Math.abs(e - a), Math.abs(e - b), Math.abs(e - c)];
        p = da <= db && da <= dc ? a : db <= dc ? b : c;
      }
      pix[o + x] = (src[x] + p) & 255;
    }
  }
  const px = (x, y) => {
    const i = y * ligne + x * k;
    return [pix[i], pix[i + 1], pix[i + 2], k === 4 ? pix[i + 3] : 255];
  };
  return { largeur, hauteur, px };
}
