// Secrets out of any text the diagnostic shows or copies: chat and API
// tokens, passwords, OBS's server secret and stream keys, in the shapes they
// take in log lines (JSON, query strings, "name: value", headers). The name
// stays, the value becomes MASQUE.

export const MASQUE = "[REDACTÉ]";

const NOMS = [
  "access_token", "refresh_token", "device_code", "motDePasse", "password", "serverSecret",
  "stream_key", "streamKey", "key",
].join("|");

const REGLES = [
  // JSON members, plain ("password":"x") and inside a JSON text (\"password\":\"x\")
  [new RegExp(`("(?:${NOMS})"\\s*:\\s*)"(?:[^"\\\\]|\\\\.)*"`, "gi"), `$1"${MASQUE}"`],
  [new RegExp(`(\\\\"(?:${NOMS})\\\\"\\s*:\\s*)\\\\"(?:(?!\\\\")[^])*\\\\"`, "gi"), `$1\\"${MASQUE}\\"`],
  [new RegExp(`("(?:${NOMS})"\\s*:\\s*)(?!")[-\\w.+]+`, "gi"), `$1"${MASQUE}"`],
  // query strings and form bodies
  [new RegExp(`(?<![\\w-])((?:${NOMS})=)(?!\\[REDACT)[^&\\s#"';,)]+`, "gi"), `$1${MASQUE}`],
  // "name: value"
  [new RegExp(`(?<![\\w"-])((?:${NOMS})\\s*:\\s*)(?!\\[REDACT)(?!")[^\\s,;}\\]"']+`, "gi"), `$1${MASQUE}`],
  // chat passwords and authorisation headers
  [/(?<![\w-])(oauth:)(?!\[REDACT)[\w.-]+/gi, `$1${MASQUE}`],
  [/\b(Bearer|OAuth)(\s+)(?!\[REDACT)(?=[\w.~+/=-]*\d)[\w.~+/=-]{12,}/g, `$1$2${MASQUE}`],
  // Twitch stream keys: live_{user id}_{random}
  [/\blive_\d+_[A-Za-z0-9]{8,}\b/g, MASQUE],
];

export function masquerSecrets(texte) {
  let s = typeof texte === "string" ? texte : String(texte ?? "");
  for (const [motif, remplacement] of REGLES) s = s.replace(motif, remplacement);
  return s;
}
