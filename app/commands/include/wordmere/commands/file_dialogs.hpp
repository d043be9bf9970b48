#pragma once

// A dialog host answered through files, for test builds: the journeys in the real window answer
// its file and folder dialogs the way a user would, without a toolkit dialog on the screen. Each
// dialog shown is written as one JSON line to <folder>/shown.jsonl ({"kind", "title", "filters",
// "start_folder"}); its answer is the file <folder>/answer.json, which the test writes whole (by a
// rename) and the host takes away as it reads it: {"paths": ["/absolute/path", …]}, or
// {"paths": null} for a cancelled dialog. The executable uses it only where it was built with
// WORDMERE_TEST_DIALOGS and the variable of that name names the folder.

#include <filesystem>
#include <memory>

#include "wordmere/sources/dialogs.hpp"

namespace wordmere::commands {

class FileDialogHost final : public sources::DialogHost {
  public:
    explicit FileDialogHost(std::filesystem::path folder);
    ~FileDialogHost() override;
    FileDialogHost(const FileDialogHost&) = delete;
    FileDialogHost& operator=(const FileDialogHost&) = delete;

    // Records the dialog, then looks for its answer on the default main context every 50 ms.
    void show(const sources::NativeDialog& dialog, sources::DialogKind kind,
              sources::DialogCallback done) override;
    // Answers every open dialog, and every later one at once, as cancelled.
    void close();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace wordmere::commands
