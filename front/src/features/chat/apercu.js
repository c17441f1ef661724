// The three sample messages of the style card's preview, drawn with the same
// rules as the live chat.
export function messagesApercu(maintenant = Date.now()) {
  const base = { plateforme: "twitch", user_id: "", id: "", timestamp: maintenant };
  return [
    { ...base, cle: "apercu-1", login: "streamer", display_name: "Streamer", couleur: "#a855f7", texte: "Bienvenue sur le stream !", badges: [{ type: "broadcaster", version: "1" }], emotes: [] },
    {
      ...base,
      cle: "apercu-2",
      login: "moderateur",
      display_name: "Moderateur",
      couleur: "#22c55e",
      texte: "Pensez à lire les règles Kappa",
      badges: [{ type: "moderator", version: "1" }],
      // "Kappa" is code points 25 to 29 of the text.
      emotes: [{ id: "553179", start: 25, end: 29, url: "https://static-cdn.jtvnw.net/emoticons/v2/553179/default/dark/1.0" }],
    },
    { ...base, cle: "apercu-3", login: "viewer42", display_name: "Viewer42", couleur: "", texte: "Premier message ! Cool stream", badges: [{ type: "subscriber", version: "12" }], emotes: [] },
  ];
}
