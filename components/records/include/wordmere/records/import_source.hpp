#pragma once

// The command records of import sources: how sources are chosen, what the page hands over
// (clipboard, dropped files, passwords, archive choices) and the progress of a download.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wordmere/records/codec.hpp"
#include "wordmere/records/common.hpp"

namespace wordmere::records {

// `data` of the page command `select_import_sources`.
struct SelectionOptions {
    bool include_resource_folder = false;
    friend bool operator==(const SelectionOptions&, const SelectionOptions&) = default;
};
inline auto describe(json::of<SelectionOptions>) {
    return json::record(
        "SelectionOptions",
        json::required("include_resource_folder", &SelectionOptions::include_resource_folder));
}

// `data` of the module API method `select_import_sources`.
struct Options {
    bool include_resource_folder = false;
    std::optional<std::string> module_id;  // checked as a module identifier while reading
    std::optional<EncodingChoice> archive_encoding;
    friend bool operator==(const Options&, const Options&) = default;
};
inline auto describe(json::of<Options>) {
    return json::record(
        "Options", json::required("include_resource_folder", &Options::include_resource_folder),
        json::defaulted("module_id", &Options::module_id).with<contracts::OptionalModuleIdCodec>(),
        json::defaulted("archive_encoding", &Options::archive_encoding));
}

// What the user answered in the import dialog, tagged by `kind`.
struct InputClipboard {
    std::optional<std::string> candidate_id;
    friend bool operator==(const InputClipboard&, const InputClipboard&) = default;
};
// The texts stay texts here; `strings_into_paths` turns them into paths and refuses NUL.
struct InputDropped {
    std::vector<std::string> paths;
    friend bool operator==(const InputDropped&, const InputDropped&) = default;
};
struct InputPassword {
    std::string password;
    friend bool operator==(const InputPassword&, const InputPassword&) = default;
};
struct InputArchiveChoice {
    std::uint64_t id = 0;
    friend bool operator==(const InputArchiveChoice&, const InputArchiveChoice&) = default;
};
inline auto describe(json::of<InputClipboard>) {
    return json::variant_record("Input::Clipboard",
                                json::defaulted("candidate_id", &InputClipboard::candidate_id));
}
inline auto describe(json::of<InputDropped>) {
    return json::variant_record("Input::Dropped", json::required("paths", &InputDropped::paths));
}
inline auto describe(json::of<InputPassword>) {
    return json::variant_record("Input::Password",
                                json::required("password", &InputPassword::password));
}
inline auto describe(json::of<InputArchiveChoice>) {
    return json::variant_record("Input::ArchiveChoice",
                                json::required("id", &InputArchiveChoice::id).with<UsizeCodec>());
}

using Input = std::variant<InputClipboard, InputDropped, InputPassword, InputArchiveChoice>;
inline auto describe(json::of<Input>) {
    return json::internal<Input>("Input", "kind", json::newtype<InputClipboard>("clipboard"),
                                 json::newtype<InputDropped>("dropped"),
                                 json::newtype<InputPassword>("password"),
                                 json::newtype<InputArchiveChoice>("archive_choice"));
}

// `data` of the module API method `prepare_import_source`: the input's members stand beside
// `archive_encoding`.
struct Request {
    Input input;
    std::optional<EncodingChoice> archive_encoding;
    friend bool operator==(const Request&, const Request&) = default;
};
inline auto describe(json::of<Request>) {
    return json::record("Request", json::optional("archive_encoding", &Request::archive_encoding),
                        json::flatten(&Request::input));
}

// The request of `start_import`, not wrapped in an envelope.
struct ImportRequest {
    std::uint32_t api_version = 0;
    std::string source_selection_id;
    std::optional<std::string> target_dictionary_id;
    EncodingChoice encoding;
    friend bool operator==(const ImportRequest&, const ImportRequest&) = default;
};
inline auto describe(json::of<ImportRequest>) {
    using I = ImportRequest;
    return json::record("ImportRequest", json::required("api_version", &I::api_version),
                        json::required("source_selection_id", &I::source_selection_id),
                        json::optional("target_dictionary_id", &I::target_dictionary_id),
                        json::required("encoding", &I::encoding));
}

struct SourceDownloadProgress {
    std::string file_name;
    std::uint64_t completed = 0;
    std::optional<std::uint64_t> total;
    friend bool operator==(const SourceDownloadProgress&, const SourceDownloadProgress&) = default;
};
inline auto describe(json::of<SourceDownloadProgress>) {
    using P = SourceDownloadProgress;
    return json::record("SourceDownloadProgress", json::required("file_name", &P::file_name),
                        json::required("completed", &P::completed),
                        json::optional("total", &P::total));
}

}  // namespace wordmere::records
