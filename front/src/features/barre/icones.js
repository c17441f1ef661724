// Stroke icons of the top bar, drawn on a 24 x 24 grid (paths only, no
// outside data).
export const ICONES = Object.freeze({
  creerWidget: "M12 5v14M5 12h14M4 4h4M4 4v4M20 4h-4M20 4v4M4 20h4M4 20v-4M20 20h-4M20 20v-4",
  transitions: "M4 7h11l-3-3M20 17H9l3 3M4 12h16",
  planning: "M5 5h14v15H5zM5 10h14M9 3v4M15 3v4M8 14h2M12 14h2M8 17h2",
  lecteurMusical: "M9 18V6l10-2v12M9 18a2.5 2.5 0 1 1-5 0a2.5 2.5 0 0 1 5 0zM19 16a2.5 2.5 0 1 1-5 0a2.5 2.5 0 0 1 5 0z",
  ecranAttente: "M4 5h16v11H4zM9 20h6M12 16v4M10 8.5v4M14 8.5v4",
  justChatting: "M4 5h16v10H10l-4 4v-4H4zM8 9h8M8 12h5",
  demarrerStreaming: "M12 12h.01M8.5 8.5a5 5 0 0 0 0 7M15.5 8.5a5 5 0 0 1 0 7M5.6 5.6a9 9 0 0 0 0 12.8M18.4 5.6a9 9 0 0 1 0 12.8",
  enregistrement: "M12 20a8 8 0 1 0 0-16a8 8 0 0 0 0 16zM12 15a3 3 0 1 0 0-6a3 3 0 0 0 0 6z",
  communaute: "M9 11a3 3 0 1 0 0-6a3 3 0 0 0 0 6zM3 19c0-3.3 2.7-5 6-5s6 1.7 6 5M16 5.5a3 3 0 0 1 0 5.5M18 14c1.9.6 3 2.2 3 5",
  santeStream: "M3 12h4l2-5 4 10 2-5h6",
  rafraichir: "M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7",
  arreter: "M7 7h10v10H7z",
  redemarrer: "M4 13a8 8 0 1 0 2.3-5.7M4 4v7h7",
});
