import { describe, expect, it, vi } from "vitest";

// The start-up module arrives later than the calls made on its stand-in.
const appels = [];
let livrer;
const arrivee = new Promise((r) => (livrer = r));
vi.mock("./demarrage.js", async () => {
  await arrivee;
  return {
    dashboard: {
      demarrer: () => appels.push("demarrer"),
      arreter: async () => appels.push("arreter"),
    },
  };
});

import { dashboardDiffere } from "./demarrage-differe.js";

describe("start-up loaded after the first paint", () => {
  it("runs the starts and stops asked for before it arrived, once each, in their order", async () => {
    const demarre = dashboardDiffere.demarrer();
    const arrete = dashboardDiffere.arreter();
    const redemarre = dashboardDiffere.demarrer();
    await Promise.resolve();
    expect(appels).toEqual([]);
    livrer();
    await Promise.all([demarre, arrete, redemarre]);
    expect(appels).toEqual(["demarrer", "arreter", "demarrer"]);
  });
});
