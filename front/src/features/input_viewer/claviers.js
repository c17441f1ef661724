// The keyboards the input viewer draws: [code, label, width] per key, rows
// in order; a null entry is a gap.
const k = (code, label, largeur = 1) => ({ code, label, largeur });
const lettres = (suite) => [...suite].map((l) => k(`Key${l}`, l));
const RANGEE_F = [
  k("Escape", "Esc"),
  null,
  ...[1, 2, 3, 4].map((n) => k(`F${n}`, `F${n}`)),
  null,
  ...[5, 6, 7, 8].map((n) => k(`F${n}`, `F${n}`)),
  null,
  ...[9, 10, 11, 12].map((n) => k(`F${n}`, `F${n}`)),
];

export const CLAVIERS = Object.freeze({
  azerty: [
    RANGEE_F,
    [
      k("Backquote", "²"), k("Digit1", "&"), k("Digit2", "é"), k("Digit3", '"'), k("Digit4", "'"), k("Digit5", "("),
      k("Digit6", "-"), k("Digit7", "è"), k("Digit8", "_"), k("Digit9", "ç"), k("Digit0", "à"), k("Minus", ")"),
      k("Equal", "="), k("Backspace", "← Retour", 2),
    ],
    [k("Tab", "Tab ↹", 1.5), ...lettres("AZERTYUIOP"), k("BracketLeft", "^"), k("BracketRight", "$"), k("Enter", "↵ Entrée", 1.5)],
    [k("CapsLock", "Verr Maj", 1.75), ...lettres("QSDFGHJKL"), k("Semicolon", "M"), k("Quote", "ù"), k("Backslash", "*")],
    [
      k("ShiftLeft", "⇧ Maj", 1.25), k("IntlBackslash", "<"), ...lettres("WXCVBN"), k("Comma", ","), k("Period", ";"),
      k("Slash", ":"), k("IntlRo", "!"), k("ShiftRight", "⇧ Maj", 2),
    ],
    [
      k("ControlLeft", "Ctrl"), k("MetaLeft", "⊞"), k("AltLeft", "Alt"), k("Space", "Espace", 6), k("AltRight", "Alt Gr"),
      k("MetaRight", "⊞"), k("ContextMenu", "☰"), k("ControlRight", "Ctrl"),
    ],
  ],
  qwerty: [
    RANGEE_F,
    [
      k("Backquote", "`"), ...[1, 2, 3, 4, 5, 6, 7, 8, 9, 0].map((n) => k(`Digit${n}`, String(n))), k("Minus", "-"),
      k("Equal", "="), k("Backspace", "← Backspace", 2),
    ],
    [k("Tab", "Tab ↹", 1.5), ...lettres("QWERTYUIOP"), k("BracketLeft", "["), k("BracketRight", "]"), k("Backslash", "\\", 1.5)],
    [k("CapsLock", "Caps Lock", 1.75), ...lettres("ASDFGHJKL"), k("Semicolon", ";"), k("Quote", "'"), k("Enter", "↵ Enter", 2.25)],
    [k("ShiftLeft", "⇧ Shift", 2.25), ...lettres("ZXCVBNM"), k("Comma", ","), k("Period", "."), k("Slash", "/"), k("ShiftRight", "⇧ Shift", 2.75)],
    [
      k("ControlLeft", "Ctrl"), k("MetaLeft", "⊞ Win"), k("AltLeft", "Alt"), k("Space", "Space", 6), k("AltRight", "Alt"),
      k("MetaRight", "⊞ Win"), k("ContextMenu", "☰"), k("ControlRight", "Ctrl"),
    ],
  ],
});

export const FLECHES = Object.freeze([k("ArrowUp", "▲"), k("ArrowLeft", "◄"), k("ArrowDown", "▼"), k("ArrowRight", "►")]);

// The numeric-pad view: [codes lit, label, flash code, column span, row span].
export const PAVE = Object.freeze([
  { codes: ["Escape"], label: "Échap" },
  { flash: "NumpadDivide", label: "/" },
  { flash: "NumpadMultiply", label: "*" },
  { flash: "NumpadSubtract", label: "-" },
  { codes: ["Digit7", "Numpad7"], label: "7" },
  { codes: ["Digit8", "Numpad8"], label: "8" },
  { codes: ["Digit9", "Numpad9"], label: "9" },
  { flash: "NumpadAdd", label: "+", lignes: 2 },
  { codes: ["Digit4", "Numpad4"], label: "4" },
  { codes: ["Digit5", "Numpad5"], label: "5" },
  { codes: ["Digit6", "Numpad6"], label: "6" },
  { codes: ["Digit1", "Numpad1"], label: "1" },
  { codes: ["Digit2", "Numpad2"], label: "2" },
  { codes: ["Digit3", "Numpad3"], label: "3" },
  { flash: "NumpadEnter", label: "↵", lignes: 2 },
  { codes: ["Digit0", "Numpad0"], label: "0", colonnes: 2 },
  { flash: "NumpadDecimal", label: "." },
]);
