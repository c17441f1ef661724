// The fake Twitch (sign-in, avatars) and the fake Twitch chat together, for
// the chat's end-to-end suite and benchmarks: their controls, chat lines as
// Twitch sends them, and the sign-in that lets the dashboard join the fake.
import { attendre, attendreDansPage, cliquer, demarrerFaux, ouvrirCarte } from "./bureau.mjs";

export async function demarrerFauxChat(nomSuite) {
  const { annonce: twitch } = await demarrerFaux("twitch", nomSuite);
  const { annonce: chat } = await demarrerFaux("chat", nomSuite, [`--avec=${twitch.points_acces}`, `--ca-avec=${twitch.ca}`]);
  const controle = async (annonce, methode, chemin, corps) => {
    const r = await fetch(annonce.controle + chemin, { method: methode, body: corps });
    return r.json();
  };
  return {
    twitch,
    chat,
    controle,
    // One text frame to every open connection, as given.
    envoyer: (trame) => controle(chat, "POST", "/envoyer", trame),
    tentatives: () => controle(chat, "GET", "/tentatives"),
    // The dashboard's options pointing it at both fakes.
    args: [`--points-acces=${chat.points_acces}`, `--ca-test=${chat.ca}`],
  };
}

// One PRIVMSG line as Twitch sends it (tag values escaped as IRCv3 says).
const echapper = (v) => String(v).replace(/\\/g, "\\\\").replace(/;/g, "\\:").replace(/ /g, "\\s");
let numero = 0;
export function ligneIrc({ login, nom = login, texte, id = `msg-${++numero}`, userId = `u-${login}`, badges = "", emotes = "", couleur = "" }) {
  const tags = { "badge-info": "", badges, color: couleur, "display-name": nom, emotes, id, "tmi-sent-ts": Date.now(), "user-id": userId };
  const t = Object.entries(tags).map(([k, v]) => `${k}=${echapper(v)}`).join(";");
  return `@${t} :${login}!${login}@${login}.tmi.twitch.tv PRIVMSG #streamer_test :${texte}\r\n`;
}

// Signs in to the fake Twitch from the connections card and waits until the
// chat's login is accepted by the fake chat; the card stays open.
export async function connecterTwitch(page, fakes, delaiMs = 30000) {
  const carte = `.carte-flottante[data-carte="connexions-twitch"]`;
  await ouvrirCarte(page, "connexions-twitch", "connexions");
  await cliquer(page, `${carte} [data-action="connecter-twitch"]`);
  await attendreDansPage(page, `(document.querySelector('${carte} .bloc-twitch .code')?.textContent ?? "").length === 8`);
  await fakes.controle(fakes.twitch, "POST", "/approuver");
  const fin = Date.now() + delaiMs;
  let tentatives = [];
  while (Date.now() < fin) {
    tentatives = await fakes.tentatives();
    if (tentatives.some((t) => t.login_accepte && !t.finie)) return tentatives;
    await attendre(200);
  }
  throw new Error(`aucune connexion acceptée par le faux chat : ${JSON.stringify(tentatives).slice(0, 300)}`);
}
