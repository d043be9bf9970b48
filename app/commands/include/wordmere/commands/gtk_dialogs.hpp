#pragma once

// The desktop's native file and folder dialogs: GtkFileChooserNative, built, shown and answered
// on the GTK main thread (other threads hand the dialog over through the default main context).
// A command's body waits for the answer, so the exit handling closes the host before the command
// runtime waits for its bodies: every open dialog is then answered as cancelled. A dialog speaks
// the language of the window's page where the host is told how to learn it.

#include <functional>
#include <memory>
#include <string>

#include "wordmere/sources/dialogs.hpp"

namespace wordmere::commands {

class GtkDialogHost final : public sources::DialogHost {
  public:
    GtkDialogHost();
    ~GtkDialogHost() override;
    GtkDialogHost(const GtkDialogHost&) = delete;
    GtkDialogHost& operator=(const GtkDialogHost&) = delete;

    void show(const sources::NativeDialog& dialog, sources::DialogKind kind,
              sources::DialogCallback done) override;
    // Asked on the main thread before each dialog is built: the page's language ("ru", "en";
    // empty when unknown), answered on the main thread, at once or later. Set it before the main
    // loop runs.
    using PageLanguage = std::function<void(std::function<void(std::string)>)>;
    void follow_page_language(PageLanguage language);
    // Answers every open dialog, and every later one at once, as cancelled.
    void close();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The shell glob that matches `extension` after a dot in any ASCII case ("dsl" ->
// "*.[dD][sS][lL]").
std::string case_blind_pattern(std::string_view extension);

}  // namespace wordmere::commands
