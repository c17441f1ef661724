#include "features/medias/openverse.h"

#include <algorithm>
#include <array>

#include <boost/beast/http/status.hpp>
#include <spdlog/spdlog.h>

#include "commun/client_http.h"
#include "commun/encodage.h"
#include "commun/fichier_atomique.h"
#include "commun/json_strict.h"
#include "commun/points_acces.h"
#include "execution/runtime.h"
#include "features/diagnostic/diagnostic.h"
#include "features/medias/chemins_source.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::medias {

namespace {

constexpr std::array<std::string_view, 5> EXTENSIONS_WALLPAPER{"png", "jpg", "jpeg", "webp", "gif"};
constexpr std::uint64_t MIO = 1024 * 1024;

std::string minuscules_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool wallpaper_autorise(std::string_view ext) {
  return std::find(EXTENSIONS_WALLPAPER.begin(), EXTENSIONS_WALLPAPER.end(), ext) != EXTENSIONS_WALLPAPER.end();
}

std::string statut_et_raison(long statut) {
  const auto raison = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(statut));
  return std::to_string(statut) + " " + std::string(raison);
}

std::chrono::milliseconds delai(const AccesOpenverse& a, std::chrono::milliseconds voulu) {
  return a.delai_max ? std::min(voulu, *a.delai_max) : voulu;
}

http::RequeteHttp requete_get(const AccesOpenverse& a, std::string url, std::chrono::milliseconds duree) {
  http::RequeteHttp q;
  q.url = std::move(url);
  q.delai = delai(a, duree);
  q.delai_connexion = delai(a, std::min(duree, std::chrono::milliseconds(10000)));
  q.entetes.emplace_back("User-Agent", user_agent(a.contact));
  q.https_seulement = true;
  return q;
}

std::string texte_ou(const json& item, const char* cle, std::string_view defaut) {
  auto it = item.find(cle);
  if (it != item.end() && it->is_string()) return it->get<std::string>();
  return std::string(defaut);
}

std::uint64_t entier_ou_zero(const json& objet, const char* cle) {
  if (!objet.is_object()) return 0;
  auto it = objet.find(cle);
  if (it == objet.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string premiers_caracteres(std::string_view texte, std::size_t n) {
  std::size_t i = 0, compte = 0;
  while (i < texte.size() && compte < n) {
    ++i;
    while (i < texte.size() && (static_cast<unsigned char>(texte[i]) & 0xC0) == 0x80) ++i;
    ++compte;
  }
  return std::string(texte.substr(0, i));
}

std::string message_taille_image(std::uint64_t octets) {
  return "Image trop volumineuse (" + std::to_string(octets / MIO) + " Mio, max " + std::to_string(TAILLE_MAX_IMAGE / MIO) +
         " Mio)";
}

}  // namespace

AccesOpenverse acces_openverse() {
  return AccesOpenverse{points_acces::actuels().openverse, "kivo-dashboard-contact@velqo.local", {}};
}

std::string user_agent(std::string_view contact) { return "Velqo/0.1 (" + std::string(contact) + ")"; }

json lire_resultats(const json& reponse) {
  json resultats = json::array();
  if (reponse.is_object()) {
    auto it = reponse.find("results");
    if (it != reponse.end() && it->is_array()) {
      for (const auto& item : *it) {
        const json vide = json::object();
        const json& o = item.is_object() ? item : vide;
        json r;
        r["id"] = texte_ou(o, "id", "");
        r["thumbnail"] = texte_ou(o, "thumbnail", "");
        r["url"] = texte_ou(o, "url", "");
        r["titre"] = texte_ou(o, "title", "Sans titre");
        r["createur"] = texte_ou(o, "creator", "Inconnu");
        r["createur_url"] = texte_ou(o, "creator_url", "");
        r["licence"] = texte_ou(o, "license", "");
        r["licence_version"] = texte_ou(o, "license_version", "");
        r["licence_url"] = texte_ou(o, "license_url", "");
        r["attribution"] = texte_ou(o, "attribution", "");
        r["page_source"] = texte_ou(o, "foreign_landing_url", "");
        r["largeur"] = entier_ou_zero(o, "width");
        r["hauteur"] = entier_ou_zero(o, "height");
        resultats.push_back(std::move(r));
      }
    }
  }
  json sortie;
  sortie["resultats"] = std::move(resultats);
  sortie["total"] = entier_ou_zero(reponse, "result_count");
  sortie["page_count"] = entier_ou_zero(reponse, "page_count");
  return sortie;
}

std::string extension_demandee(std::string_view url, std::string_view nom_fichier) {
  // A name without a full stop says nothing about its type ("wallpaper", "Cat").
  if (const auto point = nom_fichier.rfind('.'); point != std::string_view::npos) {
    std::string ext = minuscules_ascii(std::string(nom_fichier.substr(point + 1)));
    if (!ext.empty() && ext.size() < 6) return ext;
  }
  std::string_view chemin = url.substr(0, url.find('?'));
  if (const auto barre = chemin.rfind('/'); barre != std::string_view::npos) chemin.remove_prefix(barre + 1);
  if (const auto point = chemin.rfind('.'); point != std::string_view::npos) {
    std::string ext = minuscules_ascii(std::string(chemin.substr(point + 1)));
    if (wallpaper_autorise(ext)) return ext;
  }
  return "jpg";
}

std::optional<std::string> extension_du_type(std::string_view type) {
  std::string t = minuscules_ascii(std::string(type.substr(0, type.find(';'))));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
  if (t == "image/png") return "png";
  if (t == "image/jpeg") return "jpg";
  if (t == "image/webp") return "webp";
  if (t == "image/gif") return "gif";
  return std::nullopt;
}

asio::awaitable<Resultat> rechercher(AccesOpenverse acces, std::string requete, std::optional<std::uint32_t> page) {
  const std::uint32_t numero = page.value_or(0) == 0 ? 1 : *page;
  std::string url = acces.base + "/images/?q=" + encodage::url_encoder(requete) +
                    "&license_type=commercial,modification&aspect_ratio=wide&size=large&extension=jpg,png"
                    "&page_size=12&page=" +
                    std::to_string(numero);
  spdlog::info("[Wallpaper] Recherche Openverse : « {} » (page {})", requete, numero);
  auto q = requete_get(acces, std::move(url), std::chrono::milliseconds(15000));
  auto r = co_await http::envoyer(std::move(q));
  if (!r) co_return erreur("Erreur requête Openverse : " + r.error().texte);
  if (!r->succes())
    co_return erreur("Openverse a retourné une erreur (" + statut_et_raison(r->statut) + " : " +
                     premiers_caracteres(diagnostic::utf8_valide(r->corps), 200) + ")");
  auto lu = json_strict::analyser(r->corps);
  if (!lu) co_return erreur("Impossible de parser la réponse Openverse : " + lu.error());
  co_return lire_resultats(*lu);
}

asio::awaitable<Resultat> vignette(AccesOpenverse acces, std::string url) {
  if (!url.starts_with("https://")) co_return erreur("L'URL doit être en HTTPS");
  auto q = requete_get(acces, std::move(url), std::chrono::milliseconds(10000));
  q.entetes.emplace_back("Referer", "");
  q.taille_max = TAILLE_MAX_VIGNETTE;
  auto r = co_await http::envoyer(std::move(q));
  if (!r && r.error().genre == http::GenreErreurHttp::trop_volumineux) {
    const long statut = r.error().statut_recu;
    if (statut != 0 && (statut < 200 || statut >= 300)) co_return erreur("HTTP " + statut_et_raison(statut));
    const auto annoncee = r.error().longueur_annoncee;
    co_return erreur(annoncee && *annoncee > TAILLE_MAX_VIGNETTE ? "Image trop volumineuse pour un thumbnail"
                                                                 : "Image trop volumineuse");
  }
  if (!r) co_return erreur("Erreur fetch : " + r.error().texte);
  if (!r->succes()) co_return erreur("HTTP " + statut_et_raison(r->statut));
  std::string type = "image/jpeg";
  if (auto t = r->entete("content-type");
      t && std::all_of(t->begin(), t->end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }))
    type = *t;
  co_return "data:" + type + ";base64," + encodage::base64_encoder(r->corps);
}

asio::awaitable<Resultat> telecharger(AccesOpenverse acces, std::filesystem::path dossier_medias, std::string url,
                                      std::string nom_fichier) {
  if (!url.starts_with("https://")) co_return erreur("L'URL doit être en HTTPS");
  const std::string demandee = extension_demandee(url, nom_fichier);
  if (!wallpaper_autorise(demandee))
    co_return erreur("Extension '." + demandee +
                     "' non autorisée pour un wallpaper. Extensions acceptées : png, jpg, jpeg, webp, gif");

  spdlog::info("[Wallpaper] Téléchargement : {}", url);
  auto q = requete_get(acces, url, std::chrono::milliseconds(30000));
  q.taille_max = TAILLE_MAX_IMAGE;
  auto r = co_await http::envoyer(std::move(q));
  if (!r && r.error().genre == http::GenreErreurHttp::trop_volumineux) {
    const long statut = r.error().statut_recu;
    if (statut != 0 && (statut < 200 || statut >= 300))
      co_return erreur("Téléchargement échoué (HTTP " + statut_et_raison(statut) + ")");
    // Refused on its announced length, or cut while streaming: the announced
    // length when there was one, else what had arrived, which is past the cap.
    co_return erreur(message_taille_image(r.error().longueur_annoncee.value_or(TAILLE_MAX_IMAGE + 1)));
  }
  if (!r) co_return erreur("Erreur téléchargement : " + r.error().texte);
  if (!r->succes()) co_return erreur("Téléchargement échoué (HTTP " + statut_et_raison(r->statut) + ")");
  // The stored name follows what the server sent, not what the name claims:
  // the media route serves by extension.
  const std::string type = r->entete("content-type").value_or("");
  const auto extension = extension_du_type(type);
  if (!extension) co_return erreur("Type de contenu non autorisé pour un wallpaper : « " + type + " »");

  const std::string nom = nom_copie(*extension);
  const std::size_t octets = r->corps.size();
  auto ecriture = [&] { return fichiers::ecrire_atomiquement(dossier_medias / nom, r->corps); };
  auto e = co_await execution::en_bloquant(std::move(ecriture));
  if (!e) co_return erreur("Impossible d'enregistrer l'image : " + e.error());
  spdlog::info("[Wallpaper] Téléchargé '{}' → '{}' ({} octets)", nom_fichier, nom, octets);
  co_return json(nom);
}

asio::awaitable<Resultat> rechercher_images_openverse(std::string requete, std::optional<std::uint32_t> page) {
  AccesOpenverse acces = acces_openverse();
  co_return co_await rechercher(std::move(acces), std::move(requete), page);
}

asio::awaitable<Resultat> proxy_thumbnail_openverse(std::string url) {
  AccesOpenverse acces = acces_openverse();
  co_return co_await vignette(std::move(acces), std::move(url));
}

asio::awaitable<Resultat> telecharger_image_openverse(serveur::ServeurDiffusion& serveur, std::string url,
                                                      std::string nom_fichier) {
  std::filesystem::path dossier = serveur.dossier_medias();
  AccesOpenverse acces = acces_openverse();
  co_return co_await telecharger(std::move(acces), std::move(dossier), std::move(url), std::move(nom_fichier));
}

}  // namespace kivo::features::medias
