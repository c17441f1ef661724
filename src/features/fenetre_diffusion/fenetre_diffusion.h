#pragma once
// The broadcast preview window: the loopback broadcast page in a window of
// its own, labelled "diffusion", at most one at a time. It shows an outside
// page, so it gets events only, never commands.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commun/resultat.h"
#include "coquille/application.h"
#include "serveur/serveur_diffusion.h"

namespace kivo::features::fenetre_diffusion {

namespace asio = boost::asio;

inline constexpr std::string_view LABEL = "diffusion";
inline constexpr std::string_view TITRE = "KIVO Diffusion";
inline constexpr int LARGEUR = 1280;
inline constexpr int HAUTEUR = 720;

// Focuses the window when it exists, else creates it on the broadcast
// server's address (an error while the server is not listening). Open and
// close answer once the main loop has done it.
asio::awaitable<Resultat> ouvrir_fenetre_diffusion(coquille::Application& app, serveur::ServeurDiffusion& serveur);
// A missing window is not an error.
asio::awaitable<Resultat> fermer_fenetre_diffusion(coquille::Application& app);
asio::awaitable<Resultat> fenetre_diffusion_ouverte(coquille::Application& app);

}  // namespace kivo::features::fenetre_diffusion
