#include "wordmere/commands/file_dialogs.hpp"

#include <glib.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "open_dialogs.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::commands {

namespace fs = std::filesystem;

struct FileDialogHost::State {
    fs::path folder;
    detail::OpenDialogs dialogs;
};

namespace {

constexpr guint kPollMs = 50;

std::string kind_name(sources::DialogKind kind) {
    switch (kind) {
        case sources::DialogKind::files:
            return "files";
        case sources::DialogKind::file:
            return "file";
        case sources::DialogKind::folder:
            return "folder";
    }
    return "files";
}

nlohmann::json describe(const sources::NativeDialog& dialog, sources::DialogKind kind) {
    nlohmann::json filters = nlohmann::json::array();
    for (const auto& f : dialog.filters())
        filters.push_back({{"label", f.label}, {"extensions", f.extensions}});
    nlohmann::json start = nullptr;
    if (const auto& folder = dialog.starting_folder())
        start = base::to_lossy_utf8(folder->native());
    return {{"kind", kind_name(kind)},
            {"title", dialog.title_text()},
            {"filters", std::move(filters)},
            {"start_folder", std::move(start)}};
}

struct Waiting {
    std::shared_ptr<FileDialogHost::State> state;
    std::uint64_t id = 0;
};

// The answer file, taken away; nothing while the test has not written one. A file that does not
// read as an answer cancels the dialog, so a broken script ends instead of hanging.
std::optional<sources::DialogAnswer> take_answer(const FileDialogHost::State& state,
                                                 std::uint64_t id) {
    const fs::path answer = state.folder / "answer.json";
    const fs::path taken = state.folder / ("answered-" + std::to_string(id) + ".json");
    std::error_code ec;
    fs::rename(answer, taken, ec);
    if (ec) return std::nullopt;
    std::ifstream in(taken);
    const auto value = nlohmann::json::parse(in, nullptr, false);
    if (!value.is_object() || !value.contains("paths") || !value["paths"].is_array()) {
        return sources::DialogAnswer();
    }
    std::vector<fs::path> paths;
    for (const auto& p : value["paths"])
        if (p.is_string()) paths.emplace_back(p.get<std::string>());
    return sources::DialogAnswer(std::move(paths));
}

gboolean poll_answer(gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    if (!waiting->state->dialogs.waiting(waiting->id)) return G_SOURCE_REMOVE;  // closed
    auto answer = take_answer(*waiting->state, waiting->id);
    if (!answer) return G_SOURCE_CONTINUE;
    if (auto done = waiting->state->dialogs.take(waiting->id)) (*done)(std::move(*answer));
    return G_SOURCE_REMOVE;
}

void free_waiting(gpointer data) {
    delete static_cast<Waiting*>(data);
}

}  // namespace

FileDialogHost::FileDialogHost(fs::path folder) : state_(std::make_shared<State>()) {
    state_->folder = std::move(folder);
}

FileDialogHost::~FileDialogHost() {
    close();
}

void FileDialogHost::show(const sources::NativeDialog& dialog, sources::DialogKind kind,
                          sources::DialogCallback done) {
    const auto id = state_->dialogs.admit(std::move(done), [&] {
        std::ofstream shown(state_->folder / "shown.jsonl", std::ios::app);
        shown << describe(dialog, kind).dump() << '\n';
    });
    if (!id) return;
    auto* waiting = new Waiting{state_, *id};
    g_timeout_add_full(G_PRIORITY_DEFAULT, kPollMs, poll_answer, waiting, free_waiting);
}

void FileDialogHost::close() {
    state_->dialogs.close();
}

}  // namespace wordmere::commands
