#pragma once
// The kivo:// scheme: the embedded front end served to the webviews at the
// origin kivo://app, registered secure (so the pages are a secure context:
// ES modules, clipboard, loopback WebSockets) and CORS-enabled.
#include <span>

#include "commun/fichiers_embarques.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace kivo::coquille::schema {

inline constexpr const char* NOM_SCHEMA = "kivo";
inline constexpr const char* HOTE_APPLICATION = "app";

// Sent with every file (the broadcast server sends the same).
using embarque::POLITIQUE_CONTENU;

// The table must outlive the context (it is the executable's own).
void enregistrer(WebKitWebContext* contexte, std::span<const embarque::Entree> fichiers);

}  // namespace kivo::coquille::schema
