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
