import { describe, expect, it } from "vitest";
import { rectanglesFusionnes } from "./kit.js";

// What the merged markup paints, in order: each element as its colour and see-through and its rectangles.
function peint(liste) {
  const d = document.createElement("div");
  d.innerHTML = `<svg xmlns="http://www.w3.org/2000/svg">${rectanglesFusionnes(liste).join("")}</svg>`;
  return [...d.firstChild.children].map((e) =>
    e.localName === "path"
      ? `${e.getAttribute("fill")}@${e.getAttribute("fill-opacity")}:${[...e.getAttribute("d").matchAll(/M (\S+) (\S+) h (\S+) v (\S+)/g)].map((m) => m.slice(1).join(",")).join(" ")}`
      : `${e.localName}${e.getAttribute("id") ? `#${e.getAttribute("id")}` : ""}:${["x", "y", "width", "height"].map((a) => e.getAttribute(a)).join(",")}`,
  );
}

describe("rectangles of one colour merged into one path where that paints the same", () => {
  const mur = (id, x, y, w, h) => [x, y, w, h, `<rect id="${id}" x="${x}" y="${y}" width="${w}" height="${h}"/>`];
  it.each([
    ["far apart, one colour: one path", [[0, 0, 2, 2, "#ff0000", 0.5], [10, 0, 2, 2, "#ff0000", 0.5]], ["#ff0000@0.5:0,0,2,2 10,0,2,2"]],
    ["another see-through: apart", [[0, 0, 2, 2, "#ff0000", 0.5], [10, 0, 2, 2, "#ff0000", 0.3]], ["#ff0000@0.5:0,0,2,2", "#ff0000@0.3:10,0,2,2"]],
    ["sharing pixels with one of the path: apart (overlaps would be blended once)", [[0, 0, 2, 2, "#ff0000", 0.5], [1, 1, 2, 2, "#ff0000", 0.5]], ["#ff0000@0.5:0,0,2,2", "#ff0000@0.5:1,1,2,2"]],
    ["edge to edge on whole pixels: one path", [[0, 0, 2, 2, "#ff0000", 0.5], [2, 0, 2, 2, "#ff0000", 0.5]], ["#ff0000@0.5:0,0,2,2 2,0,2,2"]],
    ["the first would move past a wall over it: apart, in order",
      [[0, 0, 2, 2, "#ff0000", 1], mur("m", 1, 1, 4, 4), [10, 0, 2, 2, "#ff0000", 1]], ["#ff0000@1:0,0,2,2", "rect#m:1,1,4,4", "#ff0000@1:10,0,2,2"]],
    ["a wall elsewhere: the path moves past it, painted where the last one was",
      [[0, 0, 2, 2, "#ff0000", 1], mur("m", 20, 20, 4, 4), [10, 0, 2, 2, "#ff0000", 1]], ["rect#m:20,20,4,4", "#ff0000@1:0,0,2,2 10,0,2,2"]],
    ["a light on its own wall stays over it", [mur("m", 0, 0, 8, 8), [1, 1, 1, 1, "#ffffff", 1], mur("n", 20, 0, 8, 8), [21, 1, 1, 1, "#ffffff", 1]],
      ["rect#m:0,0,8,8", "rect#n:20,0,8,8", "#ffffff@1:1,1,1,1 21,1,1,1"]],
    ["between pixels: stays a rectangle (antialiased otherwise)", [[0, 0.5, 2, 2, "#ff0000", 1], [10, 0, 2, 2, "#ff0000", 1]], ["rect:0,0.5,2,2", "#ff0000@1:10,0,2,2"]],
    ["no side or a non-finite one: nothing", [[0, 0, 0, 2, "#ff0000", 1], [0, 0, 2, -1, "#ff0000", 1], [NaN, 0, 2, 2, "#ff0000", 1]], []],
  ])("%s", (_, liste, attendu) => {
    expect(peint(liste)).toEqual(attendu);
  });
});
