#include "wordmere/sources/dialogs.hpp"

#include <algorithm>
#include <utility>

namespace wordmere::sources {

namespace fs = std::filesystem;

NativeDialog& NativeDialog::title(std::string text) {
    title_ = std::move(text);
    return *this;
}

NativeDialog& NativeDialog::filter(std::string label, std::vector<std::string> extensions) {
    filters_.push_back({std::move(label), std::move(extensions)});
    return *this;
}

NativeDialog& NativeDialog::start_folder(fs::path path) {
    if (path.empty()) {
        start_folder_.reset();
    } else {
        start_folder_ = std::move(path);
    }
    return *this;
}

void NativeDialog::choose_files(
    DialogHost& host,
    std::move_only_function<void(std::optional<std::vector<fs::path>>)> done) const {
    host.show(*this, DialogKind::files, [done = std::move(done)](DialogAnswer answer) mutable {
        if (answer && answer->empty()) answer.reset();
        done(std::move(answer));
    });
}

namespace {

// A one-path dialog: the first path picked, or nothing.
DialogCallback first_path(std::move_only_function<void(std::optional<fs::path>)> done) {
    return [done = std::move(done)](DialogAnswer answer) mutable {
        if (!answer || answer->empty()) return done(std::nullopt);
        done(std::move(answer->front()));
    };
}

}  // namespace

void NativeDialog::choose_file(DialogHost& host,
                               std::move_only_function<void(std::optional<fs::path>)> done) const {
    host.show(*this, DialogKind::file, first_path(std::move(done)));
}

void NativeDialog::choose_folder(
    DialogHost& host, std::move_only_function<void(std::optional<fs::path>)> done) const {
    host.show(*this, DialogKind::folder, first_path(std::move(done)));
}

namespace {

// The all-sources entry ahead of `entries`: their extensions, each once, in order of appearance.
NativeDialog with_all_sources_first(NativeDialog dialog, const std::vector<DialogFilter>& entries) {
    std::vector<std::string> all;
    for (const auto& entry : entries) {
        for (const auto& extension : entry.extensions)
            if (std::ranges::find(all, extension) == all.end()) all.push_back(extension);
    }
    if (!all.empty()) dialog.filter(std::string(kAllSourcesFilterLabel), std::move(all));
    for (const auto& entry : entries)
        dialog.filter(entry.label, entry.extensions);
    return dialog;
}

}  // namespace

NativeDialog import_sources_dialog(const std::vector<contracts::SourceFilter>& filters,
                                   const fs::path& start_folder) {
    NativeDialog dialog;
    dialog.title("Выберите словарь и связанные файлы ресурсов").start_folder(start_folder);
    std::vector<DialogFilter> entries;
    for (const auto& f : filters)
        entries.push_back({f.label, f.extensions});
    return with_all_sources_first(std::move(dialog), entries);
}

NativeDialog module_import_sources_dialog(
    const std::vector<std::vector<contracts::SourceFilter>>& importer_filters,
    const fs::path& start_folder) {
    NativeDialog dialog;
    dialog.title("Выберите словарь и связанные файлы").start_folder(start_folder);
    std::vector<DialogFilter> entries;
    bool lists_zip = false;
    for (const auto& filters : importer_filters) {
        for (const auto& f : filters) {
            entries.push_back({f.label, f.extensions});
            lists_zip = lists_zip || std::ranges::find(f.extensions, "zip") != f.extensions.end();
        }
    }
    if (!lists_zip) entries.push_back({"Архив ZIP", {"zip"}});
    return with_all_sources_first(std::move(dialog), entries);
}

NativeDialog resource_folder_dialog() {
    NativeDialog dialog;
    dialog.title("Выберите папку ресурсов");
    return dialog;
}

NativeDialog export_folder_dialog(const fs::path& saved_export_folder) {
    NativeDialog dialog;
    dialog.title("Выберите папку результата").start_folder(saved_export_folder);
    return dialog;
}

NativeDialog working_folder_dialog(const fs::path& current_working_folder) {
    NativeDialog dialog;
    dialog.title("Выберите рабочую папку Wordmere").start_folder(current_working_folder);
    return dialog;
}

NativeDialog core_descriptor_dialog() {
    NativeDialog dialog;
    dialog.title("Descriptor установленного Core для recovery cache")
        .filter("Подписанный descriptor", {"json"});
    return dialog;
}

}  // namespace wordmere::sources
