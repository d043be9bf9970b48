/*
 * Pairs the export records with their JSON form: a `describe` overload, picked by the
 * `json::of<T>` tag, lists the JSON names beside the members they fill. A request arrives as one
 * of three alternatives told apart by a tag, and progress goes back as a snapshot. `DslExport` and
 * `MdxExport` have no `describe` of their own; the variant's description reaches through them to
 * the shared `FileExport`.
 */
#pragma once

// The command records of export: what to export, to which file and in which format, and the
// progress of an export job.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "wordmere/records/codec.hpp"
#include "wordmere/records/common.hpp"

namespace wordmere::records {

// `describe` gives the names without the enumerators, so they match by position: a new format
// needs its name at the same place in both lists.
enum class ExportFormat : std::uint8_t { mdx, dsl };
inline auto describe(json::of<ExportFormat>) {
    return json::enumeration<ExportFormat>("ExportFormat", "mdx", "dsl");
}

// Export of a dictionary version of the library.
struct InstalledExport {
    std::string dictionary_id;
    std::string dictionary_version;
    std::optional<std::string> name;
    // The default is stated again in `describe`; change both together, or a record built in C++
    // and one read without `target` would differ.
    ExportFormat target = ExportFormat::mdx;
    friend bool operator==(const InstalledExport&, const InstalledExport&) = default;
};
inline auto describe(json::of<InstalledExport>) {
    using I = InstalledExport;
    return json::record("InstalledExport", json::required("dictionary_id", &I::dictionary_id),
                        json::required("dictionary_version", &I::dictionary_version),
                        json::optional("name", &I::name),
                        json::defaulted("target", &I::target, ExportFormat::mdx));
}

// Conversion of a DSL or MDX source that the same panel selected.
struct FileExport {
    std::string selection_id;
    std::optional<std::string> name;
    EncodingChoice encoding;
    friend bool operator==(const FileExport&, const FileExport&) = default;
};
inline auto describe(json::of<FileExport>) {
    return json::record("FileExport", json::required("selection_id", &FileExport::selection_id),
                        json::optional("name", &FileExport::name),
                        json::required("encoding", &FileExport::encoding));
}

// A separate type around the same payload lets the variant's alternative itself carry the "dsl" or
// "mdx" choice.
struct DslExport {
    FileExport file;
    friend bool operator==(const DslExport&, const DslExport&) = default;
};
struct MdxExport {
    FileExport file;
    friend bool operator==(const MdxExport&, const MdxExport&) = default;
};

// The request of `start_export`, tagged by `source`.
using ExportRequest = std::variant<InstalledExport, DslExport, MdxExport>;
inline auto describe(json::of<ExportRequest>) {
    // The file alternatives name their `file` member, so the members of `FileExport` stand beside
    // the tag with no "file" key, as in "source": "dsl" next to "selection_id".
    return json::internal<ExportRequest>(
        "ExportRequest", "source", json::newtype<InstalledExport>("library"),
        json::newtype("dsl", &DslExport::file), json::newtype("mdx", &MdxExport::file));
}

enum class ExportPhase : std::uint8_t { preparing, exporting, ready, failed, cancelled };
inline auto describe(json::of<ExportPhase>) {
    return json::enumeration<ExportPhase>("ExportPhase", "preparing", "exporting", "ready",
                                          "failed", "cancelled");
}

struct ExportSnapshot {
    std::string id;
    ExportPhase phase = ExportPhase::preparing;
    std::string file_name;
    std::uint8_t percent = 0;
    // Nothing in the type ties `result`, `error` or `can_retry` to `phase`; code that changes the
    // phase has to keep them in step.
    std::optional<std::string> result;  // display text
    std::optional<AppError> error;
    bool can_retry = false;
    friend bool operator==(const ExportSnapshot&, const ExportSnapshot&) = default;
};
inline auto describe(json::of<ExportSnapshot>) {
    using S = ExportSnapshot;
    return json::record(
        "ExportSnapshot", json::required("id", &S::id), json::required("phase", &S::phase),
        json::required("file_name", &S::file_name), json::required("percent", &S::percent),
        json::optional("result", &S::result), json::optional("error", &S::error),
        json::required("can_retry", &S::can_retry));
}

}  // namespace wordmere::records
