/*
 * Turns a parsed HTTP request into a Reponse that describes what to send, without writing to the
 * socket. The path is looked at after the Host check and the handling of OPTIONS; it then leads to
 * the live-state and co-stream endpoints, the media folder or the front end. File and embedded
 * replies meet in preparer_corps, which settles status, byte range and length. A WebSocket upgrade
 * is not carried out here: it is signalled through the ws field, and the caller takes over the
 * connection.
 */
#include "serveur/routes.h"

#include <algorithm>
#include <cctype>

#include <spdlog/spdlog.h>

#include "commun/fichiers_embarques.h"
#include "commun/json_strict.h"
#include "serveur/plages.h"

namespace kivo::serveur::reseau {

namespace {

void methode_refusee(Reponse& r, std::string_view permises) {
  texte(r, http::status::method_not_allowed, "Méthode non autorisée");
  r.entete.set(http::field::allow, permises);
}

// Status, length and range of a body of `taille` bytes, with conditional and
// range requests honoured.
void preparer_corps(Reponse& r, const Requete& req, std::uint64_t taille, const std::string& etag) {
  // Set ahead of the branches so that the 304 and 416 replies carry them too.
  r.entete.set(http::field::etag, etag);
  r.entete.set(http::field::accept_ranges, "bytes");
  // Comes before Range, as HTTP requires: a client whose copy is current gets 304 even if it asked
  // for a part.
  if (auto inm = req.find(http::field::if_none_match); inm != req.end() && etag_correspond(vue(inm->value()), etag)) {
    r.entete.result(http::status::not_modified);
    r.sans_corps = true;
    r.longueur = 0;
    return;
  }
  r.entete.result(http::status::ok);
  r.debut = 0;
  r.longueur = taille;
  auto range = req.find(http::field::range);
  if (range == req.end()) return;
  // If-Range guards a resumed download: when its value is not the current ETag, the client's first
  // part is from another version, so the whole body goes out with 200. A date in this field does
  // not equal an ETag either and has the same effect.
  if (auto ir = req.find(http::field::if_range); ir != req.end() && vue(ir->value()) != etag) return;
  Plage p;
  switch (lire_plage(vue(range->value()), taille, p)) {
    case ResultatPlage::entier:
      return;
    case ResultatPlage::insatisfiable:
      r.entete.result(http::status::range_not_satisfiable);
      r.entete.set(http::field::content_range, "bytes */" + std::to_string(taille));
      r.longueur = 0;
      r.fichier.reset();
      r.ressource.reset();
      return;
    // The last position in Content-Range is inclusive, hence the -1: with debut 200 and longueur
    // 300 out of 1000 bytes, it reads "bytes 200-499/1000".
    case ResultatPlage::partiel:
      r.entete.result(http::status::partial_content);
      r.entete.set(http::field::content_range, "bytes " + std::to_string(p.debut) + "-" +
                                                   std::to_string(p.debut + p.longueur - 1) + "/" +
                                                   std::to_string(taille));
      r.debut = p.debut;
      r.longueur = p.longueur;
      return;
  }
}

void servir_fichier(Reponse& r, const Requete& req, FichierOuvert f, const std::string& type) {
  // Size and modification time stand in for a content hash: 1024 bytes modified at 1700000000 s
  // and 5 ns give "1024-1700000000.5", quotes included. The nanoseconds are not padded, which is
  // fine for a tag compared only for equality.
  const std::string etag = "\"" + std::to_string(f.taille) + "-" + std::to_string(f.modification.tv_sec) + "." +
                           std::to_string(f.modification.tv_nsec) + "\"";
  r.entete.set(http::field::content_type, type);
  // Read before the move hands the open file over to the reply.
  const auto taille = f.taille;
  r.fichier = std::move(f);
  preparer_corps(r, req, taille, etag);
}

void servir_ressource(Reponse& r, const Requete& req, std::shared_ptr<const Ressource> res) {
  r.entete.set(http::field::content_type, res->type);
  // Size and ETag are copied because res is null once moved into the reply.
  const auto taille = res->taille;
  const auto etag = res->etag;
  r.ressource = std::move(res);
  preparer_corps(r, req, taille, etag);
}

// The prefix test also lets image/svg+xml through, which can hold scripts; the policy set in
// route_medias is what confines it.
bool type_media_autorise(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/");
}

// `sous_chemin` is what follows "/medias". A path that chemin_relatif rejects and a file that
// cannot be opened give the same 404, so the client cannot tell them apart.
void route_medias(const Contexte& ctx, Reponse& r, const Requete& req, std::string_view sous_chemin) {
  auto relatif = chemin_relatif(sous_chemin);
  std::optional<FichierOuvert> f;
  if (relatif) f = ouvrir_sous(ctx.medias, *relatif);
  if (!f) {
    texte(r, http::status::not_found, "Fichier introuvable");
    return;
  }
  // The type comes from the path, not from the file's bytes; together with the nosniff header of
  // traiter, the browser keeps to it.
  const std::string type = embarque::type_mime(*relatif);
  if (!type_media_autorise(type)) {
    spdlog::warn("[Serveur] MIME non autorisé servi sur /medias : {}", type);
    texte(r, http::status::forbidden, "Type de fichier non autorisé");
    return;
  }
  // Files of the media folder may come from the Internet: even opened
  // directly, an SVG or a page-like file must not run as our origin.
  r.entete.set("Content-Security-Policy",
               "sandbox; default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'");
  servir_fichier(r, req, std::move(*f), type);
}

void route_front(Contexte& ctx, Reponse& r, const Requete& req, std::string_view chemin) {
  if (ctx.front_disque) {
    // Candidates are tried in order and the first that opens is served, with the type of that
    // candidate rather than of the requested path.
    for (const auto& c : candidats_front(chemin)) {
      if (auto f = ouvrir_sous(*ctx.front_disque, c)) {
        servir_fichier(r, req, std::move(*f), embarque::type_mime(c));
        break;
      }
    }
    if (!r.fichier && r.entete.result() != http::status::not_modified) {
      r.entete.result(http::status::not_found);
      r.longueur = 0;
      return;
    }
  } else {
    auto res = ctx.cache.obtenir(ctx.table, chemin);
    if (!res) {
      r.entete.result(http::status::not_found);
      r.longueur = 0;
      return;
    }
    servir_ressource(r, req, std::move(res));
  }
  r.entete.set("Content-Security-Policy", embarque::POLITIQUE_CONTENU);  // as on kivo://
  // Read back from the header because both branches above put the type there; the prefix match
  // accepts a charset parameter. no-store makes the browser fetch pages anew instead of keeping an
  // old one.
  if (auto t = r.entete.find(http::field::content_type); t != r.entete.end() && vue(t->value()).starts_with("text/html"))
    r.entete.set(http::field::cache_control, "no-cache, no-store, must-revalidate");
}

// Drops parameters, trailing spaces and case before comparing: "Application/LD+JSON ;
// charset=utf-8" becomes "application/ld+json" and is accepted. Without a ';', find gives npos and
// substr keeps the whole text.
bool type_json(std::string_view type) {
  const auto fin = type.find(';');
  auto base = type.substr(0, fin);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string bas(base);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 may be.
  std::transform(bas.begin(), bas.end(), bas.begin(), [](unsigned char c) { return std::tolower(c); });
  return bas == "application/json" || (bas.starts_with("application/") && bas.ends_with("+json"));
}

void route_post_etat(ServeurDiffusion& serveur, Reponse& r, const Requete& req, bool origine_etrangere) {
  if (origine_etrangere) {
    texte(r, http::status::forbidden, "Origine non autorisée");
    return;
  }
  auto type = req.find(http::field::content_type);
  // More than a format check: an HTML form cannot send this type, and a script on another origin
  // needs a preflight first.
  if (type == req.end() || !type_json(vue(type->value()))) {
    texte(r, http::status::unsupported_media_type, "Corps JSON attendu (Content-Type: application/json)");
    return;
  }
  auto valeur = json_strict::analyser(req.body());
  if (!valeur) {
    texte(r, http::status::bad_request, "Corps JSON invalide : " + valeur.error());
    return;
  }
  // Pushed without an arrival number, so it is numbered now and ranks as newer than the snapshots
  // sent before it.
  serveur.pousser_snapshot(std::move(*valeur));
  r.entete.result(http::status::ok);
  r.longueur = 0;
}

}  // namespace

Reponse traiter(Contexte& ctx, ServeurDiffusion& serveur, const Requete& req) {
  Reponse r;
  r.entete.version(11);
  r.entete.set("X-Content-Type-Options", "nosniff");
  // Present on every reply because Access-Control-Allow-Origin depends on the request's Origin; a
  // cache must not reuse one origin's reply for another.
  r.entete.set(http::field::vary, "Origin");

  // Host first: a page on another name (DNS rebinding) reaches nothing.
  auto hote = req.find(http::field::host);
  if (hote == req.end()) {
    texte(r, http::status::bad_request, "En-tête Host manquant");
    r.fermer = true;
    return r;
  }
  if (!hote_autorise(vue(hote->value()), ctx.port)) {
    texte(r, http::status::forbidden, "Hôte non autorisé");
    r.fermer = true;
    return r;
  }

  const auto origine_champ = req.find(http::field::origin);
  // Three cases follow: no Origin (accepted), an allowed one (echoed back), a foreign one
  // (a_origine && !origine_ok, refused for /etat and /costream).
  const bool a_origine = origine_champ != req.end();
  const std::string_view origine = a_origine ? vue(origine_champ->value()) : std::string_view{};
  const bool origine_ok = a_origine && origine_autorisee(ctx.origines, origine);
  if (origine_ok) r.entete.set(http::field::access_control_allow_origin, origine);

  const std::string_view cible = vue(req.target());
  // "/etat?x=1" gives "/etat"; without a '?', substr takes the whole target.
  const std::string_view chemin = cible.substr(0, cible.find('?'));
  const auto methode = req.method();

  // Handled before the check for a leading '/', so "OPTIONS *" is answered too. A foreign origin
  // gets the same 200 but no Access-Control-Allow-Origin, and its browser stops there.
  if (methode == http::verb::options) {
    // Preflight: answered here, whatever the path.
    r.entete.result(http::status::ok);
    r.entete.set(http::field::access_control_allow_methods, "GET,POST");
    r.entete.set(http::field::access_control_allow_headers, "content-type");
    r.longueur = 0;
    return r;
  }
  if (!chemin.starts_with('/')) {
    texte(r, http::status::bad_request, "Chemin de requête invalide");
    return r;
  }

  if (chemin == "/etat" || chemin == "/costream") {
    const bool etat = chemin == "/etat";
    if (methode == http::verb::get) {
      if (!websocket::is_upgrade(req)) {
        texte(r, http::status::bad_request, "Connexion WebSocket attendue");
        return r;
      }
      // Only our own pages (or clients that send no Origin) may follow the
      // live state or inject co-stream signalling.
      if (a_origine && !origine_ok) {
        texte(r, http::status::forbidden, "Origine non autorisée");
        r.fermer = true;
        return r;
      }
      // The rest of the reply stays unfilled: session sees ws set and passes the socket on instead
      // of writing r.
      r.ws = etat ? Websocket::etat : Websocket::costream;
      return r;
    }
    if (etat && methode == http::verb::post) {
      route_post_etat(serveur, r, req, a_origine && !origine_ok);
      return r;
    }
    methode_refusee(r, etat ? "GET, POST" : "GET");
    return r;
  }

  const bool lecture = methode == http::verb::get || methode == http::verb::head;
  // Matches the folder and what is below it, not "/mediasx", which goes to the front end. The 7
  // further down is the length of "/medias": "/medias/a.png" leaves "/a.png".
  if (chemin == "/medias" || chemin.starts_with("/medias/")) {
    if (!lecture) {
      methode_refusee(r, "GET, HEAD");
      return r;
    }
    route_medias(ctx, r, req, chemin.substr(7));
  } else {
    if (!lecture) {
      methode_refusee(r, "GET, HEAD");
      return r;
    }
    // Given the target with its query string, unlike /medias, which gets the cut path.
    route_front(ctx, r, req, cible);
  }
  // HEAD runs the same route as GET, so status and length match; only the body is held back.
  if (methode == http::verb::head) r.sans_corps = true;
  return r;
}

}  // namespace kivo::serveur::reseau
