/*
 * Builds a modal GTK dialog, shows it and returns at once. The answer arrives later through two
 * signal handlers, "response" and "destroy", which share one heap-allocated callback: whichever
 * runs first takes it and leaves it empty, so the caller hears exactly one answer per box.
 */
#include "coquille/facilites/boite_message.h"

namespace kivo::coquille {

void boite_message(GtkWindow* parent, const std::string& titre, const std::string& message, GenreMessage genre,
                   BoutonsMessage boutons, std::function<void(bool)> fin, GtkWidget* supplement) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  switch (genre) {
    case GenreMessage::info: type = GTK_MESSAGE_INFO; break;
    case GenreMessage::avertissement: type = GTK_MESSAGE_WARNING; break;
    case GenreMessage::erreur: type = GTK_MESSAGE_ERROR; break;
    case GenreMessage::question: type = GTK_MESSAGE_QUESTION; break;
  }
  // "%s" keeps a percent sign in the text from being read as a format.
  GtkWidget* d = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                        GTK_BUTTONS_NONE, "%s", message.c_str());
  if (!titre.empty()) gtk_window_set_title(GTK_WINDOW(d), titre.c_str());
  switch (boutons) {
    case BoutonsMessage::ok:
      gtk_dialog_add_button(GTK_DIALOG(d), "OK", GTK_RESPONSE_OK);
      break;
    case BoutonsMessage::oui_non:
      gtk_dialog_add_button(GTK_DIALOG(d), "Non", GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(d), "Oui", GTK_RESPONSE_YES);
      break;
    case BoutonsMessage::ok_annuler:
      gtk_dialog_add_button(GTK_DIALOG(d), "Annuler", GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), "OK", GTK_RESPONSE_OK);
      break;
  }
  // Enter picks the affirmative button, which is Oui for a yes/no box and OK for the other two.
  gtk_dialog_set_default_response(GTK_DIALOG(d), boutons == BoutonsMessage::oui_non ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  if (supplement != nullptr) {
    GtkWidget* zone = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d));
    // The dialog's message area now holds the widget, so it is destroyed along with the box.
    gtk_box_pack_start(GTK_BOX(zone), supplement, FALSE, FALSE, 0);
    gtk_widget_show(supplement);
  }

  // Owned by the "response" connection, whose closure notifier deletes it; the "destroy"
  // connection merely borrows the pointer and has no notifier of its own.
  auto* rappel = new std::function<void(bool)>(std::move(fin));
  g_signal_connect_data(
      d, "response",
      G_CALLBACK(+[](GtkDialog* dialogue, gint reponse, gpointer donnees) {
        auto* f = static_cast<std::function<void(bool)>*>(donnees);
        // Every other response counts as no, including the delete event GTK sends when the window
        // is closed.
        const bool oui = reponse == GTK_RESPONSE_OK || reponse == GTK_RESPONSE_YES;
        // Answer once: the box is destroyed right after, which may emit
        // nothing more, but a second "response" must not call twice.
        if (*f) {
          // Emptied before the call, so that a callback which itself destroys the dialog finds
          // nothing left to run.
          auto appel = std::move(*f);
          *f = nullptr;
          // Runs while the dialog still exists, so the callback can still read the supplement,
          // such as the text typed in an entry.
          appel(oui);
        }
        // Triggers the "destroy" handler below, which finds the callback empty and stays silent.
        gtk_widget_destroy(GTK_WIDGET(dialogue));
      }),
      rappel, +[](gpointer donnees, GClosure*) { delete static_cast<std::function<void(bool)>*>(donnees); },
      GConnectFlags(0));
  // Destroyed with its parent before any answer: the caller still hears "no".
  g_signal_connect_data(
      d, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer donnees) {
        auto* f = static_cast<std::function<void(bool)>*>(donnees);
        if (*f) {
          auto appel = std::move(*f);
          *f = nullptr;
          appel(false);
        }
      }),
      rappel, nullptr, GConnectFlags(0));
  gtk_widget_show(d);
}

}  // namespace kivo::coquille
