// Frozen copy for bench_obs_requetes (see client.h): main at a3b5d05, renamed.
#include "adresse.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <boost/asio/ip/address_v6.hpp>

namespace kivo::ancien::obs {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 0x7F.
std::string minuscules(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

// Schemes whose URLs always have a host, with their default ports.
int port_par_defaut(std::string_view schema) {
  if (schema == "ws" || schema == "http") return 80;
  if (schema == "wss" || schema == "https") return 443;
  if (schema == "ftp") return 21;
  return -1;
}
// "file" has no default port, so it is tested by name. Special schemes get "/" for an empty path,
// and all but "file" must have a host.
bool schema_special(std::string_view schema) { return port_par_defaut(schema) >= 0 || schema == "file"; }

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool chiffre(char c) { return c >= '0' && c <= '9'; }
bool hexa(char c) { return chiffre(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A host name or IPv4 address: unreserved and sub-delimiter characters, and
// %XX escapes.
bool nom_hote_valide(std::string_view h) {
  for (std::size_t i = 0; i < h.size(); ++i) {
    char c = h[i];
    if (c == '%') {
      // Both hex digits must lie inside the view: "a%41" passes (1 + 2 < 4), "a%4" is refused (1 +
      // 2 = 3, its size).
      if (i + 2 >= h.size() || !hexa(h[i + 1]) || !hexa(h[i + 2])) return false;
      i += 2;
      continue;
    }
    if (alpha(c) || chiffre(c)) continue;
    if (std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos) continue;
    return false;
  }
  // An empty name passes here; whether a host is required depends on the scheme, which the caller
  // checks.
  return true;
}

// Path, query and fragment: printable ASCII only (a browser would escape the
// rest; OBS addresses never need it).
bool reste_valide(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '\\' && c != '^' && c != '`' && c != '{' && c != '}' && c != '|' &&
           c != '<' && c != '>' && c != '"';
  });
}

}  // namespace

// Cuts the text from left to right into views, checks each piece, then rebuilds the normalised
// address from them. The views point into the caller's text, so what the result keeps is copied
// into strings.
Ou<AdresseWs> analyser_adresse(std::string_view texte) {
  // Leading and trailing blanks and control characters are not part of a URL.
  auto blanc = [](unsigned char c) { return c <= 0x20; };
  while (!texte.empty() && blanc(static_cast<unsigned char>(texte.front()))) texte.remove_prefix(1);
  while (!texte.empty() && blanc(static_cast<unsigned char>(texte.back()))) texte.remove_suffix(1);
  if (texte.empty()) return erreur("adresse vide");

  // scheme ":"
  std::size_t i = 0;
  if (!alpha(texte[0])) return erreur("schéma manquant (ws://hôte:port attendu)");
  while (i < texte.size() && (alpha(texte[i]) || chiffre(texte[i]) || texte[i] == '+' || texte[i] == '-' ||
                              texte[i] == '.'))
    ++i;
  if (i >= texte.size() || texte[i] != ':') return erreur("schéma manquant (ws://hôte:port attendu)");
  AdresseWs a;
  a.schema = minuscules(texte.substr(0, i));
  std::string_view reste = texte.substr(i + 1);
  const bool special = schema_special(a.schema);

  // "//" authority
  const bool autorite = reste.starts_with("//");
  std::string hote_ecrit;
  // -1 means no port was written, which keeps an explicit 0 distinct.
  int port = -1;
  if (autorite) {
    reste.remove_prefix(2);
    // The authority is isolated before looking for '@' or ':', so those characters in a path or
    // query are not taken for credentials or a port.
    std::size_t fin = reste.find_first_of("/?#");
    std::string_view aut = reste.substr(0, fin == std::string_view::npos ? reste.size() : fin);
    reste = fin == std::string_view::npos ? std::string_view{} : reste.substr(fin);
    // Credentials in the address are not sent (OBS has none) and never
    // written out: the address appears in log lines and messages.
    if (auto arobase = aut.rfind('@'); arobase != std::string_view::npos) aut.remove_prefix(arobase + 1);
    std::string_view port_ecrit;
    if (aut.starts_with("[")) {
      auto ferme = aut.find(']');
      if (ferme == std::string_view::npos) return erreur("hôte invalide");
      // Boost only validates the IPv6 text; the host keeps the spelling given, lower-cased,
      // without compressing its zeros.
      std::string v6(aut.substr(1, ferme - 1));
      boost::system::error_code ec;
      boost::asio::ip::make_address_v6(v6, ec);
      if (ec) return erreur("adresse IPv6 invalide");
      a.hote = minuscules(v6);
      hote_ecrit = "[" + a.hote + "]";
      std::string_view apres = aut.substr(ferme + 1);
      if (!apres.empty()) {
        if (apres.front() != ':') return erreur("hôte invalide");
        port_ecrit = apres.substr(1);
      }
    } else {
      // With "a:b:80" the last colon gives port "80" and host "a:b", which the name check refuses
      // for its colon. Without a colon, npos makes the host the whole authority.
      auto deux_points = aut.rfind(':');
      std::string_view h = aut.substr(0, deux_points);
      if (deux_points != std::string_view::npos) port_ecrit = aut.substr(deux_points + 1);
      if (!nom_hote_valide(h)) return erreur("hôte invalide");
      a.hote = minuscules(h);
      hote_ecrit = a.hote;
    }
    if (!port_ecrit.empty()) {
      // Five digits at most keep the value within 99999, so from_chars cannot overflow and its
      // result needs no check.
      if (!std::all_of(port_ecrit.begin(), port_ecrit.end(), chiffre) || port_ecrit.size() > 5)
        return erreur("port invalide");
      unsigned long n = 0;
      std::from_chars(port_ecrit.data(), port_ecrit.data() + port_ecrit.size(), n);
      if (n > 65535) return erreur("port invalide");
      port = static_cast<int>(n);
    }
  }
  if (special && a.schema != "file" && a.hote.empty()) return erreur("hôte manquant");

  // path ["?" query] ["#" fragment]
  std::string_view fragment;
  // The fragment is cut first because a '?' after '#' belongs to it: "/a?b#c?d" gives "/a", "?b"
  // and "#c?d". Each piece keeps its delimiter, so joining them restores the text.
  if (auto diese = reste.find('#'); diese != std::string_view::npos) {
    fragment = reste.substr(diese);
    reste = reste.substr(0, diese);
  }
  std::string_view requete;
  if (auto point = reste.find('?'); point != std::string_view::npos) {
    requete = reste.substr(point);
    reste = reste.substr(0, point);
  }
  if (!reste_valide(reste) || !reste_valide(requete) || !reste_valide(fragment))
    return erreur("caractère non permis dans l'adresse");

  const int defaut = port_par_defaut(a.schema);
  a.port = static_cast<std::uint16_t>(port >= 0 ? port : (defaut > 0 ? defaut : 0));
  std::string chemin(reste);
  if (chemin.empty() && special) chemin = "/";
  // The fragment stays out of the request target. A non-special scheme with an empty path gets "/"
  // here, while the normalised text leaves it empty.
  a.cible = (chemin.empty() ? std::string("/") : chemin) + std::string(requete);

  a.texte = a.schema + ":";
  if (autorite) {
    a.texte += "//" + hote_ecrit;
    if (port >= 0 && port != defaut) a.texte += ":" + std::to_string(port);
  }
  a.texte += chemin;
  a.texte += requete;
  a.texte += fragment;
  return a;
}

}  // namespace kivo::ancien::obs
