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

NativeDialog import_sources_dialog(const std::vector<contracts::SourceFilter>& filters) {
    NativeDialog dialog;
    dialog.title("Выберите словарь и связанные файлы ресурсов");
    for (const auto& f : filters)
        dialog.filter(f.label, f.extensions);
    return dialog;
}

NativeDialog module_import_sources_dialog(
    const std::vector<std::vector<contracts::SourceFilter>>& importer_filters) {
    NativeDialog dialog;
    dialog.title("Выберите словарь и связанные файлы");
    bool lists_zip = false;
    for (const auto& filters : importer_filters) {
        for (const auto& f : filters) {
            dialog.filter(f.label, f.extensions);
            lists_zip = lists_zip || std::ranges::find(f.extensions, "zip") != f.extensions.end();
        }
    }
    if (!lists_zip) dialog.filter("Архив ZIP", {"zip"});
    return dialog;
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
