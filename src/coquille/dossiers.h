#pragma once
// The per-application folders: the desktop's standard per-user folders
// (XDG base directories) joined with the application identifier.
#include <functional>
#include <string_view>

#include "coquille/application.h"

namespace kivo::coquille {

// Reads an environment variable; nullptr when unset.
using LectureEnvironnement = std::function<const char*(const char*)>;

// data and local data: $XDG_DATA_HOME/<id> (~/.local/share/<id>); configuration:
// $XDG_CONFIG_HOME/<id> (~/.config/<id>); cache: $XDG_CACHE_HOME/<id>
// (~/.cache/<id>); logs: $XDG_STATE_HOME/<id>/logs (~/.local/state/<id>/logs),
// where the XDG base directories put logs, and outside the data
// folder that a full reset empties. A variable that is empty or relative is
// ignored, as XDG requires. The home folder is $HOME, else the
// password database's. Nothing is created here.
Dossiers calculer_dossiers(std::string_view identifiant, const LectureEnvironnement& env);

// The same with the process environment, read at each call (GLib's own
// g_get_user_data_dir caches its first answer for the whole process).
Dossiers calculer_dossiers(std::string_view identifiant);

}  // namespace kivo::coquille
