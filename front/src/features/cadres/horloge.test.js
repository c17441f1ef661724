import { afterEach, describe, expect, it, vi } from "vitest";
import { avancerCadres, tempsCommun } from "./horloge.js";

const faux = (pause = false) => {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("data-cadre", "");
  let enPause = pause;
  svg.animationsPaused = () => enPause;
  svg.pauseAnimations = vi.fn(() => (enPause = true));
  svg.setCurrentTime = vi.fn();
  document.body.append(svg);
  return svg;
};

afterEach(() => {
  document.body.replaceChildren();
  delete document.hidden;
});

describe("the frames' stepped clock", () => {
  it("puts every frame drawing on one paused time, on the 9-a-second grid", () => {
    const [a, b] = [faux(), faux(true)];
    const autre = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    autre.setCurrentTime = vi.fn();
    document.body.append(autre);
    expect(avancerCadres(document, tempsCommun(1000))).toBe(2);
    expect(a.pauseAnimations).toHaveBeenCalledTimes(1);
    expect(b.pauseAnimations).not.toHaveBeenCalled();
    expect(a.setCurrentTime).toHaveBeenCalledWith(1);
    expect(b.setCurrentTime).toHaveBeenCalledWith(1);
    expect(autre.setCurrentTime).not.toHaveBeenCalled();
    expect([tempsCommun(1110), tempsCommun(1112)]).toEqual([1, 10 / 9]);
  });

  it("leaves the frames still while the page is hidden, and a drawing that refuses does not stop the others", () => {
    const [a, b] = [faux(), faux()];
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    expect(avancerCadres(document, 3)).toBe(2);
    expect(a.setCurrentTime).not.toHaveBeenCalled();
    delete document.hidden;
    a.setCurrentTime = () => {
      throw new Error("refus");
    };
    avancerCadres(document, 3);
    expect(b.setCurrentTime).toHaveBeenCalledWith(3);
  });

  it("counts no frame on a page without one", () => {
    expect(avancerCadres(document)).toBe(0);
  });
});
