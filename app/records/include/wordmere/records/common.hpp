/*
 * Defines the plain records for import messages and entry links, and binds their members to JSON
 * names. Each `describe` overload is found by argument-dependent lookup through its `json::of`
 * tag, so it has to stay in the namespace of its type. The overloads return `auto`, so their
 * definitions must be visible wherever they are used.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::records {

using Json = nlohmann::json;
using model::AppError;
using model::Result;

// Placeholders for the entry records of the data model, until it provides them.
struct ImportDiagnostic {
    std::string code;
    std::string message;
    std::optional<std::string> source_name;
    std::optional<std::uint64_t> source_line;
    friend bool operator==(const ImportDiagnostic&, const ImportDiagnostic&) = default;
};
inline auto describe(json::of<ImportDiagnostic>) {
    using D = ImportDiagnostic;
    return json::record("ImportDiagnostic", json::required("code", &D::code),
                        json::required("message", &D::message),
                        json::optional("source_name", &D::source_name),
                        json::optional("source_line", &D::source_line));
}

enum class LinkKind : std::uint8_t { entry, external };
inline auto describe(json::of<LinkKind>) {
    // The names stand in the order of the enumerators, so change both lists together.
    return json::enumeration<LinkKind>("LinkKind", "entry", "external");
}

struct EntryLink {
    std::string link_id;
    // The initializer gives a default-made link a defined kind.
    LinkKind kind = LinkKind::entry;
    std::string target;
    std::optional<std::string> dictionary;
    std::string label;
    friend bool operator==(const EntryLink&, const EntryLink&) = default;
};
inline auto describe(json::of<EntryLink>) {
    return json::record("EntryLink", json::required("link_id", &EntryLink::link_id),
                        json::required("kind", &EntryLink::kind),
                        json::required("target", &EntryLink::target),
                        json::optional("dictionary", &EntryLink::dictionary),
                        json::required("label", &EntryLink::label));
}

}  // namespace wordmere::records
