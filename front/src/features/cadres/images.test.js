import { describe, expect, it } from "vitest";
import { balisageCadre } from "./cadres.js";
import { imagesCadre, racinesCadre, urlImage } from "./images.js";

const decoder = (src) => decodeURIComponent(src.slice(src.indexOf(",") + 1));

describe("frames as images", () => {
  it("each root of the markup becomes one image placed where the inline root sat", () => {
    const balisage = balisageCadre({ style: "neon-pulse", largeur: 160, hauteur: 120, animationBordure: true, idCadre: "w-a", marque: "m1" });
    const racines = racinesCadre(balisage);
    expect(racines.map((r) => r.balisage).join("")).toBe(balisage);
    const images = imagesCadre(balisage);
    expect(images).toHaveLength(2);
    images.forEach((image, i) => {
      const doc = new DOMParser().parseFromString(decoder(image.src), "image/svg+xml");
      expect(doc.querySelector("parsererror")).toBeNull();
      const svg = doc.documentElement;
      const M = -Number(svg.getAttribute("viewBox").split(" ")[0]);
      expect(image.style).toBe(`left:${-M}px;top:${-M}px;width:${svg.getAttribute("width")}px;height:${svg.getAttribute("height")}px`);
      // The same drawing, without the inline root's own placement.
      expect(decoder(image.src)).toBe(racines[i].balisage.replace(/ style="[^"]*"/, ""));
      expect(svg.hasAttribute("style")).toBe(false);
    });
    // The glow keeps its animation inside the image.
    expect(decoder(images[1].src)).toContain('attributeName="stroke-dashoffset"');
  });

  it.each([
    ["nested roots stay in their parent", '<svg width="10" height="10" style="top:-1px;left:-2px"><svg width="3" height="3"/></svg><svg width="4" height="5"/>', [[-2, -1, 10, 10], [0, 0, 4, 5]]],
    ["text outside a root is ignored", 'x<b></b><svg width="1" height="2"></svg></svg>', [[0, 0, 1, 2]]],
    ["nothing", "", []],
  ])("%s", (_, balisage, attendu) => {
    expect(racinesCadre(balisage).map((r) => [r.gauche, r.haut, r.largeur, r.hauteur])).toEqual(attendu);
  });

  it("a root without a size gives no image; the same markup gives the same URL", () => {
    expect(imagesCadre('<svg width="0" height="5"></svg>')).toEqual([]);
    const a = urlImage('<svg xmlns="http://www.w3.org/2000/svg"/>');
    expect(urlImage('<svg xmlns="http://www.w3.org/2000/svg"/>')).toBe(a);
    expect(a).toBe("data:image/svg+xml;charset=utf-8,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%2F%3E");
  });
});
