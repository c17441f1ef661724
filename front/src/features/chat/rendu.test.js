// The chat's drawing helpers: emote splicing by code point, colours and
// images that may reach a style or an address, and the style's fallbacks.
import { describe, expect, it } from "vitest";
import {
  avatarParDefaut,
  couleurDepuisNom,
  couleurSure,
  fondChat,
  imageSure,
  policeCss,
  segmenterTexte,
  styleBoite,
  trierBadges,
} from "./rendu.js";

const e = (start, end, url = "https://e/x") => ({ id: "1", start, end, url });
const forme = (segs) => segs.map((s) => (s.type === "emote" ? `[${s.texte}]` : s.texte)).join("|");

describe("segmenterTexte", () => {
  it.each([
    ["no emote", "salut", [], "salut"],
    ["emote in the middle, text after kept", "a Kappa b", [e(2, 6)], "a |[Kappa]| b"],
    ["an emoji before the emote counts as one position", "😀 Kappa", [e(2, 6)], "😀 |[Kappa]"],
    ["accented letters before the emote", "règles Kappa", [e(7, 11)], "règles |[Kappa]"],
    ["unsorted emotes are sorted first", "A B", [e(2, 2), e(0, 0)], "[A]| |[B]"],
    ["reversed range skipped, text kept", "a Kappa", [e(6, 2)], "a Kappa"],
    ["range past the end skipped", "Kappa", [e(0, 5)], "Kappa"],
    ["negative and fractional positions skipped", "Kappa", [e(-1, 2), e(0.5, 3)], "Kappa"],
    ["an overlapping emote is drawn without repeating text", "abcdef", [e(0, 3), e(2, 4)], "[abcd]|[cde]|f"],
    ["not a list", "x", "0-1", "x"],
  ])("%s", (_nom, texte, emotes, attendu) => {
    expect(forme(segmenterTexte(texte, emotes))).toBe(attendu);
  });

  it("never splits a surrogate pair", () => {
    const segs = segmenterTexte("👍🏽ok", [e(2, 3)]);
    expect(segs.map((s) => s.texte)).toEqual(["👍🏽", "ok"]);
  });
});

describe("colours and images that reach the page", () => {
  it.each([
    ["#1e90ff", "#1e90ff"],
    ["#FFF", null],
    ["red", null],
    ["#000000;background:url(x)", null],
    [12, null],
  ])("couleurSure(%j) = %j", (v, attendu) => expect(couleurSure(v)).toBe(attendu));

  it.each([
    ["https://static-cdn.jtvnw.net/a.png", true],
    ["http://exemple/a.png", false],
    ["javascript:alert(1)", false],
    ["data:image/svg+xml,<svg onload=alert(1)>", false],
    ["//exemple/a.png", false],
    [avatarParDefaut("Viewer42"), true],
  ])("imageSure(%j) keeps it: %j", (v, garde) => expect(imageSure(v) !== null).toBe(garde));

  it("the name colour is stable and depends only on the name", () => {
    expect(couleurDepuisNom("Viewer42")).toBe(couleurDepuisNom("Viewer42"));
    expect(couleurDepuisNom("Viewer42")).toMatch(/^hsl\(\d+, 70%, 60%\)$/);
    expect(couleurDepuisNom("")).toBe("hsl(0, 0%, 70%)");
  });

  it("the generated avatar escapes the initial and keeps an emoji whole", () => {
    const svg = (u) => decodeURIComponent(u.slice("data:image/svg+xml,".length));
    expect(svg(avatarParDefaut("<script>"))).toContain(">&lt;</text>");
    expect(svg(avatarParDefaut("😀abc"))).toContain(">😀</text>");
    expect(svg(avatarParDefaut("élodie"))).toContain(">É</text>");
    // A hostile colour does not reach the SVG.
    expect(svg(avatarParDefaut("a", '"/><script>'))).not.toContain("<script>");
  });
});

describe("style", () => {
  it.each([
    ["aucun", "#1e90ff", 50, "rgba(30, 144, 255, 0.5)"],
    ["inconnu", "#1e90ff", 50, "rgba(30, 144, 255, 0.5)"],
    ["aucun", "bleu", 100, "rgba(0, 0, 0, 1)"],
    ["aucun", "#zz90ff", 100, "rgba(0, 144, 255, 1)"],
  ])("fondChat(%s, %s, %s)", (preset, couleur, opacite, attendu) => expect(fondChat(preset, couleur, opacite)).toBe(attendu));

  it("a palette preset lays its gradient over the colour", () => {
    expect(fondChat("cyberpunk", "#000000", 80)).toBe(
      "linear-gradient(135deg, #00f0ff, #ff00ff, #ffffff), linear-gradient(rgba(0, 0, 0, 0.8), rgba(0, 0, 0, 0.8))",
    );
  });

  it.each([
    ["Inter", "system-ui, sans-serif"],
    ["Comic Sans; color: red", "system-ui, sans-serif"],
    ["Black Ops One", "'Black Ops One', system-ui, sans-serif"],
    ["monospace", "monospace"],
  ])("policeCss(%j)", (nom, attendu) => expect(policeCss(nom)).toBe(attendu));

  it("a stored style with hostile values still gives a clean style attribute", () => {
    const s = styleBoite({ couleurTexte: "red; background: url(https://x)", fontSize: "20px;", alignement: "centre", rayonCoins: -4 });
    expect(s).toContain("color: #ffffff");
    expect(s).toContain("font-size: 18px");
    expect(s).toContain("text-align: center");
    expect(s).toContain("border-radius: 0px");
    expect(s).not.toContain("url(");
  });

  it("badges: the ranks first, then the others in message order", () => {
    const types = trierBadges([{ type: "bits" }, { type: "subscriber" }, { type: "premium" }, { type: "broadcaster" }]).map((b) => b.type);
    expect(types).toEqual(["broadcaster", "subscriber", "bits", "premium"]);
  });
});
