#include "faux/faux_openverse.h"

#include <nlohmann/json.hpp>

namespace kivo::faux {

std::string FauxOpenverse::reponse_recherche(int page) {
  nlohmann::json complet = {
      {"id", "4bc43a04-ef46-4544-a0c1-63c63f56e276"},
      {"title", "Chat noir"},
      {"indexed_on", "2020-04-26T12:13:35.571621Z"},
      {"foreign_landing_url", "https://www.flickr.com/photos/76621082@N00/3525616224"},
      {"url", "https://live.staticflickr.com/3550/3525616224_f5bb2bb49e_b.jpg"},
      {"creator", "mrpattersonsir"},
      {"creator_url", "https://www.flickr.com/photos/76621082@N00"},
      {"license", "by"},
      {"license_version", "2.0"},
      {"license_url", "https://creativecommons.org/licenses/by/2.0/"},
      {"provider", "flickr"},
      {"source", "flickr"},
      {"category", "photograph"},
      {"filesize", nullptr},
      {"filetype", "jpg"},
      {"tags", nlohmann::json::array()},
      {"attribution", "\"Chat noir\" by mrpattersonsir is licensed under CC BY 2.0."},
      {"fields_matched", {"title"}},
      {"mature", false},
      {"height", 683},
      {"width", 1024},
      {"thumbnail", "https://api.openverse.org/v1/images/4bc43a04-ef46-4544-a0c1-63c63f56e276/thumb/"},
      {"detail_url", "https://api.openverse.org/v1/images/4bc43a04-ef46-4544-a0c1-63c63f56e276/"},
      {"related_url", "https://api.openverse.org/v1/images/4bc43a04-ef46-4544-a0c1-63c63f56e276/related/"},
      {"unstable__sensitivity", nlohmann::json::array()},
  };
  nlohmann::json partiel = {{"id", "b2"}, {"title", nullptr}, {"creator", ""}, {"width", 12.5}, {"height", -3}};
  nlohmann::json r = {{"result_count", 240},
                      {"page_count", 20},
                      {"page_size", 12},
                      {"page", page},
                      {"results", {complet, partiel}},
                      {"warnings", nlohmann::json::array()}};
  return r.dump();
}

FauxOpenverse::FauxOpenverse() : tls_(CertificatTest::generer()), serveur_(std::make_unique<ServeurHttpFaux>(tls_)) {
  serveur_->route("GET", "/v1/images/", [](const RequeteRecue& q) {
    if (q.requete.starts_with("q=vide&")) return ReponseFaux::json(R"({"warnings": []})");
    if (q.requete.starts_with("q=panne&"))
      return ReponseFaux::json(R"({"detail":")" + std::string(300, 'e') + R"("})", 503);
    int page = 1;
    if (auto p = q.requete.find("&page="); p != std::string::npos) page = std::stoi(q.requete.substr(p + 6));
    return ReponseFaux::json(reponse_recherche(page));
  });
}

std::string FauxOpenverse::base() const { return "https://127.0.0.1:" + std::to_string(serveur_->port()); }

}  // namespace kivo::faux
