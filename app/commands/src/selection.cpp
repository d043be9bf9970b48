// The page's import selection: the files (and a resource folder) the user picks, which of them is
// the main source, and its registration with the library for one later import.

#include "wordmere/commands/selection.hpp"

#include "bodies.hpp"
#include "dialog_wait.hpp"
#include "frame.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/commands/desktop.hpp"

namespace wordmere::commands {

namespace {

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 letters
// stay as they are: "Слово.DSL" becomes "Слово.dsl".
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Expects `lower_name` in lower case already and `extension` without its dot. For "dsl" the suffix
// is ".dsl": "a.dsl" matches, "a.dsl.dz" and "adsl" do not.
bool has_extension(const std::string& lower_name, const std::string& extension) {
    const std::string suffix = "." + ascii_lower(extension);
    return lower_name.size() >= suffix.size() && lower_name.ends_with(suffix);
}

}  // namespace

records::StoredSource choose_main_source(std::vector<std::filesystem::path> picked,
                                         const std::vector<contracts::SourceFilter>& filters) {
    // Stays 0 when no file matches a primary filter, so the first picked file becomes the main
    // source.
    std::size_t main = 0;
    bool found = false;
    for (std::size_t i = 0; i < picked.size() && !found; ++i) {
        const std::string name = ascii_lower(base::to_lossy_utf8(picked[i].filename().string()));
        for (const auto& filter : filters) {
            if (!filter.primary) continue;
            for (const auto& extension : filter.extensions) {
                if (has_extension(name, extension)) {
                    main = i;
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
    }
    records::StoredSource source;
    source.main = std::move(picked[main]);
    for (std::size_t i = 0; i < picked.size(); ++i) {
        if (i != main) source.attachments.push_back(std::move(picked[i]));
    }
    return source;
}

// Lists the main source first, then the attachments in their stored order.
records::Json selection_answer(const std::string& selection_id,
                               const records::StoredSource& source) {
    records::Json names = records::Json::array();
    const auto add = [&](const std::filesystem::path& path) {
        const auto last = path.filename();
        // A path ending in a separator, such as "/a/res/", has no last component and is left out,
        // so there may be fewer names than paths.
        if (!last.empty()) names.push_back(base::to_lossy_utf8(last.string()));
    };
    add(source.main);
    for (const auto& attachment : source.attachments)
        add(attachment);
    records::Json out = records::Json::object();
    out["file_names"] = std::move(names);
    out["selection_id"] = selection_id;
    return out;
}

namespace detail {

shell::Body select_import_sources_body(std::shared_ptr<sources::DialogHost> dialogs) {
    return [dialogs](const shell::Invocation& call,
                     records::RequestData data) -> model::Result<records::BodyAnswer> {
        auto desktop = desktop_of(call);
        if (!desktop) return std::unexpected(std::move(desktop.error()));
        auto options = take<records::SelectionOptions>(data);
        if (!options) return std::unexpected(std::move(options.error()));
        auto& library = (*desktop)->library();
        // Asked before any dialog opens, so that the user does not pick files for an import that
        // cannot run.
        if (auto importer = library.dsl_import_capability(); !importer) {
            return std::unexpected(std::move(importer.error()));
        }
        auto filters = library.dsl_source_filters();
        if (!filters) return std::unexpected(std::move(filters.error()));

        auto picked = wait_for_files(dialogs.get(), sources::import_sources_dialog(*filters));
        if (!picked) return std::unexpected(std::move(picked.error()));
        // The outer result carries a failed dialog, the inner optional a cancelled one. Cancelling
        // is a successful answer with null data, and nothing is registered.
        if (!*picked) return records::BodyAnswer{records::AnswerData(records::Json())};
        auto source = choose_main_source(std::move(**picked), *filters);
        if (options->include_resource_folder) {
            auto folder = wait_for_folder(dialogs.get(), sources::resource_folder_dialog());
            if (!folder) return std::unexpected(std::move(folder.error()));
            // Cancelling the folder dialog keeps the files already picked; only a failure of that
            // dialog ends the whole selection.
            if (*folder) source.attachments.push_back(std::move(**folder));
        }
        // `source` is not moved here, as the answer below still reads its names.
        auto id = library.register_import_selection_default(source);
        if (!id) return std::unexpected(std::move(id.error()));
        return records::BodyAnswer{records::AnswerData(selection_answer(*id, source))};
    };
}

}  // namespace detail

}  // namespace wordmere::commands
