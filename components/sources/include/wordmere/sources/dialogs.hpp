#pragma once

// Native file and folder dialogs as values: the caller builds one (title, type list, starting
// folder) and hands it to the shell's `DialogHost`, which shows it on a thread of its own (the
// toolkit's main thread) and answers through a callback, so the caller's task holds no thread of
// the blocking pool while the user chooses. The dialogs of the system are built here too.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/manifest.hpp"

namespace wordmere::sources {

enum class DialogKind { files, file, folder };

struct DialogFilter {
    std::string label;
    std::vector<std::string> extensions;  // without dots
    friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

// What the user picked: every chosen path (one for `file` and `folder`), or nothing on cancel.
using DialogAnswer = std::optional<std::vector<std::filesystem::path>>;
using DialogCallback = std::move_only_function<void(DialogAnswer)>;

class NativeDialog;

// The shell side: shows the dialog and calls `done` exactly once, from any thread.
class DialogHost {
  public:
    virtual ~DialogHost() = default;
    virtual void show(const NativeDialog& dialog, DialogKind kind, DialogCallback done) = 0;
};

class NativeDialog {
  public:
    NativeDialog& title(std::string text);
    // Appends one entry to the type list; entries keep the order of the calls.
    NativeDialog& filter(std::string label, std::vector<std::string> extensions);
    // An empty path leaves the dialog's own default.
    NativeDialog& start_folder(std::filesystem::path path);

    // Each answers through `done`: the picked paths, or nothing when the user cancels.
    void choose_files(
        DialogHost& host,
        std::move_only_function<void(std::optional<std::vector<std::filesystem::path>>)> done)
        const;
    void choose_file(
        DialogHost& host,
        std::move_only_function<void(std::optional<std::filesystem::path>)> done) const;
    void choose_folder(
        DialogHost& host,
        std::move_only_function<void(std::optional<std::filesystem::path>)> done) const;

    const std::string& title_text() const { return title_; }
    const std::vector<DialogFilter>& filters() const { return filters_; }
    const std::optional<std::filesystem::path>& starting_folder() const { return start_folder_; }

  private:
    std::string title_;
    std::vector<DialogFilter> filters_;
    std::optional<std::filesystem::path> start_folder_;
};

// The dialogs of the system.

// The first entry of both source pickers: every extension of the entries after it, so that a
// dictionary and its companion files (an annotation, a resource archive, MDD volumes) show
// together and can be picked in one go; the toolkit selects the first entry.
inline constexpr std::string_view kAllSourcesFilterLabel = "Словари и связанные файлы";

// The page's source picker: the all-sources entry, then one entry per source filter of the
// import back-end, in its order.
NativeDialog import_sources_dialog(const std::vector<contracts::SourceFilter>& filters,
                                   const std::filesystem::path& start_folder = {});
// A module panel's source picker: the all-sources entry, every filter of each importer on offer,
// in order, then "Архив ZIP" (zip) unless one of them already lists the extension "zip" exactly.
// It opens in `start_folder` (the folder of the last import), or the toolkit's default.
NativeDialog module_import_sources_dialog(
    const std::vector<std::vector<contracts::SourceFilter>>& importer_filters,
    const std::filesystem::path& start_folder = {});
// The resource folder picked after the sources.
NativeDialog resource_folder_dialog();
// The folder of an export result, opening in the saved export folder (none while it is empty).
NativeDialog export_folder_dialog(const std::filesystem::path& saved_export_folder);
// The working folder, opening in the current one.
NativeDialog working_folder_dialog(const std::filesystem::path& current_working_folder);
// The descriptor of an installed Core, for a local update plan.
NativeDialog core_descriptor_dialog();

}  // namespace wordmere::sources
