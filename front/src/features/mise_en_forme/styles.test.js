import { describe, expect, it } from "vitest";
import {
  BORDURE_DEFAUT,
  FILTRES_DEFAUT,
  MODES_FUSION,
  OMBRE_DEFAUT,
  PRESETS_FILTRES,
  TRANSFORMATIONS_DEFAUT,
  alignementVersObjectFit,
  construireBordureCss,
  construireFiltreCss,
  construireOmbreCss,
  construireTransformCss,
  couleurSure,
  modeFusionCss,
  nombreCss,
  reglagesPreset,
} from "./styles.js";

describe("construireTransformCss", () => {
  it.each([
    ["the default record", TRANSFORMATIONS_DEFAUT, "none"],
    ["an empty record", {}, "none"],
    ["no record", undefined, "none"],
    ["scale and zoom multiply", { scale: 2, zoom: 1.5 }, "scale(3)"],
    ["flipH alone", { flipH: true }, "scale(-1, 1)"],
    ["both flips at half size", { flipH: true, flipV: true, scale: 0.5 }, "scale(-0.5, -0.5)"],
    ["tiltX alone", { tiltX: 10 }, "perspective(800px) rotateX(10deg)"],
    ["tiltY alone, stored perspective ignored", { tiltY: -20, perspective: 600 }, "perspective(800px) rotateY(-20deg)"],
    ["any stored perspective", { tiltX: 10, perspective: 123 }, "perspective(800px) rotateX(10deg)"],
    [
      "everything, in its fixed order",
      { rotation: 30, tiltX: 10, tiltY: -5, scale: 2, flipV: true, tiltZ: 15, offsetX: 10, offsetY: 0 },
      "perspective(800px) rotateX(10deg) rotateY(-5deg) rotateZ(30deg) scale(2, -2) rotateZ(15deg) translate(10px, 0px)",
    ],
    ["an offset alone", { offsetY: -4.5 }, "translate(0px, -4.5px)"],
    ["zoom that cancels scale", { scale: 2, zoom: 0.5 }, "none"],
  ])("%s", (_, record, attendu) => {
    expect(construireTransformCss(record)).toBe(attendu);
  });

  it("replaces values that are not finite numbers by their defaults, never copying text into CSS", () => {
    const hostile = {
      rotation: "45deg); background: url(javascript:alert(1)",
      scale: Infinity,
      zoom: NaN,
      tiltX: { toString: () => "9" },
      offsetX: "12",
      offsetY: -Infinity,
      flipH: "true",
    };
    expect(construireTransformCss(hostile)).toBe("translate(12px, 0px)");
  });
});

describe("construireFiltreCss", () => {
  it.each([
    ["no record", undefined, "none"],
    ["the default record", FILTRES_DEFAUT, "none"],
    ["exposure folds into brightness", { exposure: 100 }, "brightness(150%)"],
    ["brightness is clamped at 200", { brightness: 180, exposure: 100 }, "brightness(200%)"],
    ["sharpness folds into contrast", { sharpness: 100 }, "contrast(130%)"],
    ["a warm temperature adds sepia only", { temperature: 40 }, "sepia(12%)"],
    ["a cold temperature also turns the hue", { temperature: -40 }, "hue-rotate(12deg) sepia(12%)"],
    ["hue wraps around 360", { hue: 350, tint: 40 }, "hue-rotate(10deg)"],
    ["cold and negative tint", { temperature: -100, tint: -100 }, "hue-rotate(340deg) sepia(30%)"],
    ["half-pixel blur", { blur: 1.5 }, "blur(1.5px)"],
    ["grayscale and invert", { grayscale: 50, invert: 25 }, "grayscale(50%) invert(25%)"],
    ["saturation is clamped at 0", { saturation: 10, vibrance: -100 }, "saturate(0%)"],
    ["the preset field plays no part", { preset: "cyberpunk" }, "none"],
  ])("%s", (_, record, attendu) => {
    expect(construireFiltreCss(record)).toBe(attendu);
  });

  it.each([
    ["normal", "none"],
    ["cinema", "contrast(110%) saturate(90%) sepia(3%)"],
    ["vibrant", "brightness(105%) contrast(115%) saturate(150%)"],
    ["noirblanc", "brightness(105%) contrast(120%) grayscale(100%)"],
    ["cyberpunk", "contrast(130%) saturate(165%) hue-rotate(199deg) sepia(9%)"],
    ["vintage", "brightness(95%) contrast(90%) saturate(80%) sepia(40%)"],
    ["froid", "contrast(105%) saturate(90%) hue-rotate(4.5deg) sepia(12%)"],
    ["chaud", "brightness(102%) saturate(110%) hue-rotate(7.5deg) sepia(12%)"],
    ["highcontrast", "brightness(110%) contrast(150%) saturate(120%)"],
    ["soft", "brightness(105%) contrast(85%) saturate(85%) blur(1px)"],
  ])("preset %s gives %s", (id, attendu) => {
    const reglages = reglagesPreset(id);
    // A preset writes every numeric field, so it resets what it does not name.
    expect(Object.keys(reglages)).toHaveLength(14);
    expect(reglages.preset).toBe(id);
    expect(construireFiltreCss({ ...FILTRES_DEFAUT, blur: 7, invert: 40, ...reglages })).toBe(attendu);
  });

  it("has the ten presets in their order and rejects an unknown id", () => {
    expect(PRESETS_FILTRES.map((p) => p.id)).toEqual([
      "normal", "cinema", "vibrant", "noirblanc", "cyberpunk", "vintage", "froid", "chaud", "highcontrast", "soft",
    ]);
    expect(reglagesPreset("inconnu")).toBeNull();
  });

  it("ignores values that are not finite numbers", () => {
    expect(construireFiltreCss({ brightness: "50%); content: '", blur: NaN, invert: Infinity, hue: "90" })).toBe(
      "hue-rotate(90deg)",
    );
  });
});

describe("construireOmbreCss and construireBordureCss", () => {
  it.each([
    ["inactive, whatever its fields", { ...OMBRE_DEFAUT, offsetX: 9 }, "none"],
    ["no record", null, "none"],
    ["the default switched on", { ...OMBRE_DEFAUT, active: true }, "0px 4px 10px 0px #000000"],
    ["a missing offsetY counts as 0", { active: true }, "0px 0px 10px 0px #000000"],
    ["its own values", { active: true, offsetX: -3, offsetY: 2.5, blur: 0, spread: 6, couleur: "#ff00aa" }, "-3px 2.5px 0px 6px #ff00aa"],
    ["a hostile colour falls back", { active: true, couleur: "red; } body { display:none" }, "0px 0px 10px 0px #000000"],
    ["a non-finite blur falls back", { active: true, blur: Infinity }, "0px 0px 10px 0px #000000"],
  ])("shadow: %s", (_, record, attendu) => {
    expect(construireOmbreCss(record)).toBe(attendu);
  });

  it.each([
    ["inactive", BORDURE_DEFAUT, ""],
    ["active with radius 0: no radius declaration", { ...BORDURE_DEFAUT, active: true }, "border: 1px solid #67e8f9;"],
    ["active with a radius", { active: true, epaisseur: 3, style: "dashed", couleur: "#112233", radius: 12 }, "border: 3px dashed #112233; border-radius: 12px;"],
    ["missing fields take their fallbacks", { active: true }, "border: 1px solid #67e8f9;"],
    ["hostile style and colour", { active: true, style: "solid;color:red", couleur: "url(x)", epaisseur: "NaN" }, "border: 1px solid #67e8f9;"],
  ])("border: %s", (_, record, attendu) => {
    expect(construireBordureCss(record)).toBe(attendu);
  });
});

describe("checked values", () => {
  it.each([
    ["#abc", "#abc"],
    ["#A1b2C3", "#A1b2C3"],
    ["#11223344", "#11223344"],
    ["transparent", "transparent"],
    ["rgba(0, 0, 0, 0.75)", "rgba(0, 0, 0, 0.75)"],
    ["hsl(200deg 50% 40% / 0.5)", "hsl(200deg 50% 40% / 0.5)"],
    ["#12", "DEF"],
    ["red;background:url(x)", "DEF"],
    ["rgb(0,0,0) url(x)", "DEF"],
    ["rgb(expression(alert(1)))", "DEF"],
    ["</style><script>", "DEF"],
    [42, "DEF"],
    [null, "DEF"],
  ])("couleurSure(%j)", (v, attendu) => {
    expect(couleurSure(v, "DEF")).toBe(attendu);
  });

  it.each([
    [1.5, "1.5"],
    [0.1, "0.1"],
    [-0, "0"],
    [1e-7, "0.0000001"],
    [-2.5e-8, "-0.000000025"],
    [1e21, "1000000000000000000000"],
    [1.5e22, "15000000000000000000000"],
  ])("nombreCss(%s) has no exponent", (n, attendu) => {
    expect(nombreCss(n)).toBe(attendu);
    expect(Number(nombreCss(n))).toBe(n === 0 ? 0 : n);
  });

  it("keeps blend modes to the sixteen ids", () => {
    expect(MODES_FUSION).toHaveLength(16);
    for (const { id } of MODES_FUSION) expect(modeFusionCss(id)).toBe(id);
    expect(modeFusionCss("multiply; filter: blur(9px)")).toBe("normal");
    expect(modeFusionCss(undefined)).toBe("normal");
  });

  it.each([
    ["fit-screen", "cover"],
    ["stretch-screen", "fill"],
    ["center-screen", "contain"],
    ["mosaic", "contain"],
    ["center-v", "contain"],
    ["none", "contain"],
    [undefined, "contain"],
    ["inconnu", "contain"],
  ])("alignementVersObjectFit(%s) is %s", (id, attendu) => {
    expect(alignementVersObjectFit(id)).toBe(attendu);
  });
});
