#pragma once
// A native message box shown without a nested main loop: the answer comes
// through a callback, so other replies and events keep flowing meanwhile.
#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace kivo::coquille {

enum class GenreMessage { info, avertissement, erreur, question };
enum class BoutonsMessage { ok, oui_non, ok_annuler };

// `fin(true)` for OK / Oui, `fin(false)` for Non / Annuler or a closed box.
// `supplement` (an entry for prompt(), say) goes under the message. Main loop only.
void boite_message(GtkWindow* parent, const std::string& titre, const std::string& message, GenreMessage genre,
                   BoutonsMessage boutons, std::function<void(bool)> fin, GtkWidget* supplement = nullptr);

}  // namespace kivo::coquille
