#pragma once

// The one entry of the command layer: installs the body of every library, search, article,
// group, job, import-selection and working-folder command into the shell's dispatcher. The bodies
// reach the services through the shared states that start-up registers (the `DesktopSlot` holding
// a `LibraryDesktop`, the working folder); what they need besides is given here.

#include <memory>

#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/sources/dialogs.hpp"

namespace wordmere::commands {

struct CommandDeps {
    // Shows the native file and folder dialogs. Without one, the commands that show a dialog
    // fail with "internal_error" rather than answer as if the user had cancelled.
    std::shared_ptr<sources::DialogHost> dialogs;
};

// Called once, before the first call arrives (the dispatcher reads its bodies without a lock).
void install_command_bodies(shell::Dispatcher& dispatcher, CommandDeps deps = {});

}  // namespace wordmere::commands
