import { describe, expect, it } from "vitest";
import { traduireEn } from "../../i18n/index.js";
import {
  ETATS_RECORD,
  ETATS_STREAM,
  formaterCongestion,
  formaterChrono,
  formaterDureeCourte,
  formaterOctets,
  libelleEtat,
} from "./formatage.js";

const fr = (cle) => traduireEn("fr", `panelStreaming.${cle}`);
const en = (cle) => traduireEn("en", `panelStreaming.${cle}`);

describe("output card texts", () => {
  it.each([
    [0, "00:00:00", "0:00"],
    [999, "00:00:00", "0:00"],
    [65000, "00:01:05", "1:05"],
    [3725000, "01:02:05", "1:02:05"],
    [36000000 + 59999, "10:00:59", "10:00:59"],
    [undefined, "00:00:00", "0:00"],
    [-5000, "00:00:00", "0:00"],
    [Number.NaN, "00:00:00", "0:00"],
    [Number.POSITIVE_INFINITY, "00:00:00", "0:00"],
  ])("duration of %s ms reads %s on the output cards and %s on the health card", (ms, longue, courte) => {
    expect(formaterChrono(ms)).toBe(longue);
    expect(formaterDureeCourte(ms)).toBe(courte);
  });

  it.each([
    [0, "0 o", "0 B"],
    [undefined, "0 o", "0 B"],
    [512, "512.0 o", "512.0 B"],
    [1536, "1.5 Ko", "1.5 KB"],
    [1048576, "1.0 Mo", "1.0 MB"],
    [5.5 * 1024 ** 3, "5.5 Go", "5.5 GB"],
    [3 * 1024 ** 5, "3072.0 To", "3072.0 TB"],
  ])("%s bytes read %s / %s", (octets, texteFr, texteEn) => {
    expect(formaterOctets(octets, fr)).toBe(texteFr);
    expect(formaterOctets(octets, en)).toBe(texteEn);
  });

  it("shows congestion as a percentage with one decimal", () => {
    expect(formaterCongestion(0.25)).toBe("25.0%");
    expect(formaterCongestion(0.0004)).toBe("0.0%");
    expect(formaterCongestion(null)).toBe("0.0%");
  });

  it("names OBS's output states, passes unknown ones through, and calls no state inactive", () => {
    const rec = (cle) => traduireEn("fr", `panelEnregistrement.${cle}`);
    expect(libelleEtat("OBS_WEBSOCKET_OUTPUT_STARTED", ETATS_STREAM, fr)).toBe("En direct");
    expect(libelleEtat("OBS_WEBSOCKET_OUTPUT_RECONNECTING", ETATS_STREAM, fr)).toBe("Reconnexion…");
    expect(libelleEtat("OBS_WEBSOCKET_OUTPUT_STARTED", ETATS_RECORD, rec)).toBe("Enregistrement en cours");
    expect(libelleEtat("OBS_WEBSOCKET_OUTPUT_PAUSED", ETATS_RECORD, rec)).toBe("En pause");
    // A state of a later OBS shows as it came; the stream has no "paused".
    expect(libelleEtat("OBS_WEBSOCKET_OUTPUT_PAUSED", ETATS_STREAM, fr)).toBe("OBS_WEBSOCKET_OUTPUT_PAUSED");
    expect(libelleEtat("", ETATS_STREAM, fr)).toBe("Hors ligne");
    expect(libelleEtat(undefined, ETATS_RECORD, rec)).toBe("Inactif");
  });
});
