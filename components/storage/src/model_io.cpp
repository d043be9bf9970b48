/*
 * Turns model records into the JSON texts that storage keeps, and reads entries, manifests and
 * diagnostics back. The writing side hands the record to the json library or, for the two kinds,
 * returns a fixed literal. The parsing side reduces a failure to an empty optional, so callers
 * learn that a text was refused but not why. normalized_form stands apart: it tests for plain text
 * first and calls the model's normaliser only when that test fails.
 */
#include "model_io.hpp"

#include "wordmere/json/codec.hpp"
#include "wordmere/model/search_form.hpp"

namespace wordmere::storage::detail {

void write_entry_json(std::string& out, const model::ImportedEntry& entry) {
    out.clear();
    json::write_text(out, entry);
}

std::optional<model::ImportedEntry> parse_entry(std::string_view text) {
    auto r = model::ImportedEntry::parse(text);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::string link_json(const model::EntryLink& link) {
    return json::to_text(link);
}

std::string_view headword_kind_json(model::HeadwordKind kind) {
    switch (kind) {
        case model::HeadwordKind::primary:
            return "\"primary\"";
        case model::HeadwordKind::alternate:
            return "\"alternate\"";
        case model::HeadwordKind::expanded:
            return "\"expanded\"";
    }
    // Reached only by a value outside the named enumerators. With no default label in the switch,
    // a compiler can still warn when a new kind is added without a case.
    return "\"primary\"";
}

std::string_view zone_kind_json(model::ZoneKind kind) {
    switch (kind) {
        case model::ZoneKind::definition:
            return "\"definition\"";
        case model::ZoneKind::translation:
            return "\"translation\"";
        case model::ZoneKind::example:
            return "\"example\"";
        case model::ZoneKind::comment:
            return "\"comment\"";
        case model::ZoneKind::other:
            return "\"other\"";
    }
    return "\"other\"";
}

std::string package_metadata_json(const model::PackageMetadata& metadata) {
    return json::to_text(metadata);
}

std::string manifest_json(const model::PackageManifest& manifest) {
    return json::to_text(manifest);
}

std::string manifest_pretty_json(const model::PackageManifest& manifest) {
    return json::to_text_pretty(manifest);
}

std::optional<model::PackageManifest> read_manifest(base::UniqueFd fd) {
    // release() gives up ownership, so the reader closes the descriptor; closing it here too could
    // hit a number already reused by another open.
    auto r = model::PackageManifest::read_from_file(fd.release());
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::string diagnostic_json(const model::ImportDiagnostic& diagnostic) {
    return json::to_text(diagnostic);
}

std::optional<model::ImportDiagnostic> parse_diagnostic(std::string_view text) {
    auto r = model::ImportDiagnostic::parse(text);
    if (!r) return std::nullopt;
    return std::move(*r);
}

namespace {

// Printable ASCII without capitals, words split by single spaces: NFC, lowercasing and the
// white-space split all leave it as it is.
bool already_normal(std::string_view text) {
    if (text.empty()) return true;
    if (text.front() == ' ' || text.back() == ' ') return false;
    char previous = 0;
    // One pass decides. "take off" passes, while "Take off", "take  off" with two spaces and "take
    // off " go to the full normaliser.
    for (const char c : text) {
        // Bytes of multi-byte UTF-8 characters fail here whether char is signed (they are
        // negative, below 0x20) or unsigned (they are above 0x7E).
        if (c < 0x20 || c > 0x7E || (c >= 'A' && c <= 'Z')) return false;
        if (c == ' ' && previous == ' ') return false;
        previous = c;
    }
    return true;
}

}  // namespace

std::string normalized_form(std::string_view search_form) {
    if (already_normal(search_form)) return std::string(search_form);
    return model::normalize_search_form(search_form);
}

}  // namespace wordmere::storage::detail
