/*
 * Defines plain value records for an imported article and an importer's findings, and maps each to
 * JSON through one description. Every record or kind has a describe function, picked by its
 * json::of tag, which names its JSON members or values. The reading and writing members are thin
 * forwards to the json templates, which work from that description, so no record has parsing code
 * of its own. An ImportedEntry nests headwords, zones and links, and their descriptions serve
 * inside it as well as alone. A change to a record therefore has to be made in both its fields and
 * its description.
 */
#pragma once

// The records of one imported article and of an importer's findings, with their JSON forms.
// Readers (`from_json` at a text reader's position, `parse` of a whole text) take the object form
// (any member order, unknown members skipped, a repeated member refused) or the array form (every
// member in order, null for an absent optional one); writers write every member in declaration
// order, an absent optional one as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/json/codec.hpp"

namespace wordmere::model {

enum class HeadwordKind { primary, alternate, expanded };
enum class ZoneKind { definition, translation, example, comment, other };
enum class LinkKind { entry, external };

// Only names are passed, so each one belongs to the enumerator at the same position: "alternate"
// is second and stands for HeadwordKind::alternate. Reordering the enum without reordering this
// list would change the meaning of stored text. The two lists below follow the same rule.
inline auto describe(json::of<HeadwordKind>) {
    return json::enumeration<HeadwordKind>("HeadwordKind", "primary", "alternate", "expanded");
}
inline auto describe(json::of<ZoneKind>) {
    return json::enumeration<ZoneKind>("ZoneKind", "definition", "translation", "example",
                                       "comment", "other");
}
inline auto describe(json::of<LinkKind>) {
    return json::enumeration<LinkKind>("LinkKind", "entry", "external");
}

// A kind's name ("primary"), and its JSON text as package columns keep it ("\"primary\"").
std::string_view name(HeadwordKind kind);
std::string_view name(ZoneKind kind);
std::string_view name(LinkKind kind);
std::string to_json(HeadwordKind kind);
std::string to_json(ZoneKind kind);
std::string to_json(LinkKind kind);

// One spelling under which an article is listed. The default kind serves records built in code; in
// JSON the kind is a required member.
struct Headword {
    std::string text;         // as the dictionary writes it
    std::string search_form;  // delivered by the importer
    HeadwordKind kind = HeadwordKind::primary;

    static json::Read<Headword> from_json(json::TextReader& reader) {
        return json::read<Headword>(reader);
    }
    static json::Read<Headword> parse(std::string_view text) {
        return json::from_text<Headword>(text);
    }
    std::string to_json() const { return json::to_text(*this); }

    friend bool operator==(const Headword&, const Headword&) = default;
    friend auto describe(json::of<Headword>) {
        // The order here is the order of the array form: ["Colour","colour","alternate"] gives
        // text "Colour", search_form "colour" and kind alternate. Swapping the first two lines
        // would still compile, as both are strings, but would exchange them in array data.
        return json::record("Headword", json::required("text", &Headword::text),
                            json::required("search_form", &Headword::search_form),
                            json::required("kind", &Headword::kind));
    }
};

// A piece of an article's text, marked with the role it plays there.
struct EntryZone {
    ZoneKind kind = ZoneKind::definition;
    std::string text;
    std::optional<std::string> source_tag;

    static json::Read<EntryZone> from_json(json::TextReader& reader) {
        return json::read<EntryZone>(reader);
    }
    static json::Read<EntryZone> parse(std::string_view text) {
        return json::from_text<EntryZone>(text);
    }
    std::string to_json() const { return json::to_text(*this); }

    friend bool operator==(const EntryZone&, const EntryZone&) = default;
    friend auto describe(json::of<EntryZone>) {
        // In the object form source_tag may be left out, while the array form keeps its place:
        // ["example","a red car",null] reads with source_tag unset. An empty string is a set value
        // and differs from null.
        return json::record("EntryZone", json::required("kind", &EntryZone::kind),
                            json::required("text", &EntryZone::text),
                            json::optional("source_tag", &EntryZone::source_tag));
    }
};

// A link out of an article. The kind decides how target is to be understood, but the description
// declares target as a plain string and does not tie the two together.
struct EntryLink {
    std::string link_id;
    LinkKind kind = LinkKind::entry;
    std::string target;  // a headword for an entry link, an address for an external one
    std::optional<std::string> dictionary;
    std::string label;

    static json::Read<EntryLink> from_json(json::TextReader& reader) {
        return json::read<EntryLink>(reader);
    }
    static json::Read<EntryLink> parse(std::string_view text) {
        return json::from_text<EntryLink>(text);
    }
    std::string to_json() const { return json::to_text(*this); }
    json::Value to_json_value() const { return json::to_value(*this); }

    friend bool operator==(const EntryLink&, const EntryLink&) = default;
    friend auto describe(json::of<EntryLink>) {
        // The optional dictionary stands before the required label, so an array needs the null to
        // keep label in fifth place: ["k1","entry","run",null,"see run"].
        return json::record("EntryLink", json::required("link_id", &EntryLink::link_id),
                            json::required("kind", &EntryLink::kind),
                            json::required("target", &EntryLink::target),
                            json::optional("dictionary", &EntryLink::dictionary),
                            json::required("label", &EntryLink::label));
    }
};

struct ImportedEntry {
    std::string source_id;
    std::optional<std::string> parent_source_id;
    std::string source_name;
    // Always a number and required in JSON, unlike the optional line of ImportDiagnostic, so an
    // entry cannot express an absent line as null.
    std::uint64_t source_line = 0;
    std::vector<std::string> raw_headwords;
    std::vector<Headword> headwords;
    std::string display_headword;
    std::string html;
    std::vector<EntryZone> zones;
    std::vector<EntryLink> links;
    std::vector<std::string> resource_keys;
    std::string source_fingerprint;

    static json::Read<ImportedEntry> from_json(json::TextReader& reader) {
        return json::read<ImportedEntry>(reader);
    }
    // A whole text: the record, then only white space.
    static json::Read<ImportedEntry> parse(std::string_view text) {
        return json::from_text<ImportedEntry>(text);
    }
    // Takes a value that is already parsed, so a caller holding one need not turn it back into
    // text.
    static json::Read<ImportedEntry> from_json_value(const json::Value& value) {
        return json::from_value<ImportedEntry>(value);
    }
    static json::Read<ImportedEntry> from_json_buffered(const json::Content& content) {
        return json::from_content<ImportedEntry>(content);
    }
    std::string to_json() const { return json::to_text(*this); }

    // Compares every field, and the vectors element by element in order, so two entries with the
    // same headwords in another order are unequal.
    friend bool operator==(const ImportedEntry&, const ImportedEntry&) = default;
    friend auto describe(json::of<ImportedEntry>) {
        using E = ImportedEntry;
        // A field added to the struct but left out here would still count in the comparison above,
        // yet would be neither written nor read, so an entry could differ from its own copy after
        // a round trip.
        return json::record("ImportedEntry", json::required("source_id", &E::source_id),
                            json::optional("parent_source_id", &E::parent_source_id),
                            json::required("source_name", &E::source_name),
                            json::required("source_line", &E::source_line),
                            json::required("raw_headwords", &E::raw_headwords),
                            json::required("headwords", &E::headwords),
                            json::required("display_headword", &E::display_headword),
                            json::required("html", &E::html), json::required("zones", &E::zones),
                            json::required("links", &E::links),
                            json::required("resource_keys", &E::resource_keys),
                            json::required("source_fingerprint", &E::source_fingerprint));
    }
};

// A finding reported by an importer. The code is an owned string described without a fixed list of
// values, so it is not limited to the constants of the codes table.
struct ImportDiagnostic {
    std::string code;  // chosen by the importer
    std::string message;
    std::optional<std::string> source_name;
    std::optional<std::uint64_t> source_line;

    static json::Read<ImportDiagnostic> from_json(json::TextReader& reader) {
        return json::read<ImportDiagnostic>(reader);
    }
    static json::Read<ImportDiagnostic> parse(std::string_view text) {
        return json::from_text<ImportDiagnostic>(text);
    }
    static json::Read<ImportDiagnostic> from_json_value(const json::Value& value) {
        return json::from_value<ImportDiagnostic>(value);
    }
    std::string to_json() const { return json::to_text(*this); }
    json::Value to_json_value() const { return json::to_value(*this); }

    friend bool operator==(const ImportDiagnostic&, const ImportDiagnostic&) = default;
    friend auto describe(json::of<ImportDiagnostic>) {
        return json::record("ImportDiagnostic", json::required("code", &ImportDiagnostic::code),
                            json::required("message", &ImportDiagnostic::message),
                            json::optional("source_name", &ImportDiagnostic::source_name),
                            json::optional("source_line", &ImportDiagnostic::source_line));
    }
};

}  // namespace wordmere::model
