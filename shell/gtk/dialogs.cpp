// The file and folder dialogs: run in place on the main thread, or shown on it while another
// thread waits for the user's answer.

#include <algorithm>

#include "shell/gtk/gtk_shell_impl.hpp"

namespace velnar::platform::gtk {

// The dialog's parent is the first visible window, or none. The dialog goes into `dialogs` so that
// the response handler and shut_down can find it, and the caller must take it out again and unref
// it.
std::shared_ptr<OpenDialog> GtkShell::Impl::new_dialog(bool folder,
                                                       const std::vector<FileFilter>& filters) {
  GtkWindow* parent = nullptr;
  for (auto& entry : windows) {
    if (entry->window != nullptr && gtk_widget_get_visible(entry->window)) {
      parent = GTK_WINDOW(entry->window);
      break;
    }
  }
  auto open = std::make_shared<OpenDialog>();
  open->dialog = gtk_file_chooser_native_new(
      nullptr, parent,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog), TRUE);
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    // Extensions come without a dot: "png" adds *.png and *.PNG.
    for (const std::string& ext : filter.extensions) {
      // Patterns match case-sensitively; the lower- and upper-case forms cover what users have.
      std::string upper = ext;
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      gtk_file_filter_add_pattern(gtk_filter, ("*." + ext).c_str());
      if (upper != ext) gtk_file_filter_add_pattern(gtk_filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(open->dialog), gtk_filter);
  }
  dialogs.push_back(open);
  return open;
}

namespace {

// Gives a path only when the user accepted; a cancel, or a choice with no local file name, gives
// nothing.
std::optional<fs::path> chosen(GtkFileChooserNative* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (name == nullptr) return std::nullopt;
  return fs::path(take_gstring(name));
}

}  // namespace

std::optional<fs::path> GtkShell::Impl::pick(bool folder, const std::vector<FileFilter>& filters) {
  using Done = Completion<std::optional<fs::path>>;
  // On the main thread the dialog runs in a nested loop and blocks until the user answers.
  if (on_main()) {
    auto open = new_dialog(folder, filters);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(open->dialog));
    auto result = chosen(open->dialog, response);
    std::erase(dialogs, open);
    g_object_unref(open->dialog);
    return result;
  }
  // From another thread the dialog runs on the main thread without a nested loop, and this thread
  // waits for the user's answer.
  auto done = std::make_shared<Done>();
  const bool queued = queue->post(
      {[this, folder, filters, done] {
         auto open = new_dialog(folder, filters);
         open->done = done;
         g_signal_connect(open->dialog, "response",
                          G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                            auto* impl = static_cast<Impl*>(data);
                            auto* native = GTK_FILE_CHOOSER_NATIVE(dialog);
                            // The handler finds the entry by its native dialog. Only dialogs
                            // opened from another thread carry `done`, and the entry is erased
                            // before the dialog is released.
                            for (auto& item : impl->dialogs) {
                              if (item->dialog != native) continue;
                              if (item->done) item->done->set(chosen(native, response));
                              std::erase(impl->dialogs, item);
                              break;
                            }
                            // Released once its signal has returned.
                            g_idle_add(
                                +[](gpointer d) -> gboolean {
                                  g_object_unref(d);
                                  return G_SOURCE_REMOVE;
                                },
                                dialog);
                          }),
                          this);
         gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog));
       },
       [done] { done->set(std::nullopt); }});
  // If the job could not be posted, nothing is waited for.
  if (!queued) return std::nullopt;
  // Blocks until the response handler, the fallback above or shut_down sets an answer.
  return done->wait();
}

}  // namespace velnar::platform::gtk
