#pragma once

// The record texts the storage keeps, in one place: the entry and link texts of a package, the
// kind texts of its columns, the package metadata and manifest texts, diagnostics, and the stored
// search form.

#include <optional>
#include <string>
#include <string_view>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/entry.hpp"
#include "wordmere/model/metadata.hpp"

namespace wordmere::storage::detail {

// An entry's stored JSON text into `out`, which is emptied first and keeps its room.
void write_entry_json(std::string& out, const model::ImportedEntry& entry);
std::optional<model::ImportedEntry> parse_entry(std::string_view text);
std::string link_json(const model::EntryLink& link);
// The kind's JSON text, quotation marks included.
std::string_view headword_kind_json(model::HeadwordKind kind);
std::string_view zone_kind_json(model::ZoneKind kind);

std::string package_metadata_json(const model::PackageMetadata& metadata);
std::string manifest_json(const model::PackageManifest& manifest);
std::string manifest_pretty_json(const model::PackageManifest& manifest);
// Streams the file through the strict manifest reader; the descriptor is closed either way.
std::optional<model::PackageManifest> read_manifest(base::UniqueFd fd);

std::string diagnostic_json(const model::ImportDiagnostic& diagnostic);
std::optional<model::ImportDiagnostic> parse_diagnostic(std::string_view text);

// The search form as the package stores it: normalize_search_form of what the importer gave,
// without the Unicode work for text that is already in that form.
std::string normalized_form(std::string_view search_form);

}  // namespace wordmere::storage::detail
