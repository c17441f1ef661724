// WebSocket double for the co-stream tests: every socket the module opens,
// opened, fed and closed by the test; sent frames kept parsed.
export class FauxWs {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;
  static tous = [];
  constructor(url) {
    this.url = url;
    this.readyState = FauxWs.CONNECTING;
    this.envoyes = [];
    FauxWs.tous.push(this);
  }
  send(t) {
    this.envoyes.push(JSON.parse(t));
  }
  close() {
    this.readyState = FauxWs.CLOSED;
  }
  ouvrir() {
    this.readyState = FauxWs.OPEN;
    this.onopen?.();
  }
  recevoir(m) {
    this.onmessage?.({ data: typeof m === "string" ? m : JSON.stringify(m) });
  }
  fermer(code = 1006) {
    this.readyState = FauxWs.CLOSED;
    this.onclose?.({ code });
  }
}
