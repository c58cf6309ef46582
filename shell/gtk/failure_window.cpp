#include "shell/gtk/failure_window.hpp"

#include <gtk/gtk.h>

#include <string>

namespace velnar::platform::gtk {

void show_failure_window(std::string_view title, std::string_view reason) {
  // Also when the shell never started the toolkit (a failure before it): a second call is a no-op.
  if (gtk_init_check(nullptr, nullptr) == FALSE) return;
  const std::string heading(title);
  const std::string text(reason);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), heading.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Lets the window system see it go before the process ends.
  while (gtk_events_pending() != FALSE)
    gtk_main_iteration();
}

}  // namespace velnar::platform::gtk
