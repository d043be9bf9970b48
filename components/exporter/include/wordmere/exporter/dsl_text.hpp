#pragma once

// The text rules of DSL output: the two escapes, the decoding of references taken from article
// HTML, and the names under which package resources go into the resource archive. All pure
// functions of their text.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "wordmere/base/white_space.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace wordmere::exporter {

// A backslash before each of # ( ) < > @ [ \ ] { } ~; everything else unchanged.
std::string escape_dsl_text(std::string_view text);
void append_dsl_text(std::string& out, std::string_view text);

// For values between double quotes: "\" doubled, then "\"" escaped, then each CR and LF a space.
std::string escape_dsl_quoted(std::string_view text);

// HTML character references decoded as in text content (named ones by the longest match, legacy
// names also without ";", numeric ones with the standard's replacements).
std::string decode_character_references(std::string_view text);

// Character references, then percent-decoding; invalid UTF-8 then reads as U+FFFD.
std::string decode_reference_text(std::string_view text);

// Headwords and lines are trimmed of Unicode White_Space, the system's one rule for it.
inline std::string_view trim_unicode_space(std::string_view text) {
    return base::trim_white_space(text);
}
// Words split on Unicode White_Space, joined by single spaces.
inline std::string collapse_unicode_space(std::string_view text) {
    return base::collapse_white_space(text);
}

// One resource of the archive: its name inside the archive and its package row.
struct DslResource {
    std::string name;
    storage::PackageResource resource;
};

// The exportable resources in key order, and the lookups articles make into them.
class DslResourceTable {
  public:
    const std::vector<DslResource>& resources() const { return resources_; }
    bool empty() const { return resources_.empty(); }
    bool contains(const std::string& name) const { return names_.contains(name); }
    // The one name equal to `name` ignoring ASCII case; none when no name or several are.
    std::optional<std::string> find_ignoring_case(const std::string& name) const;

  private:
    friend DslResourceTable dsl_resource_names(std::vector<storage::PackageResource> resources);
    std::vector<DslResource> resources_;
    std::unordered_set<std::string> names_;
    // ASCII-lowered name -> the name, or empty when two names share it.
    std::unordered_map<std::string, std::string> folded_;
};

// The archive name of a resource key, or none when the key is left out of the export: leading
// "/" and "\" dropped, "\" read as "/", and no empty, "." or ".." segment, control character or
// ":" allowed.
std::optional<std::string> dsl_resource_name(std::string_view key);
DslResourceTable dsl_resource_names(std::vector<storage::PackageResource> resources);

// The archive name an article's media reference (a src or a sound:// target) points at.
std::optional<std::string> resolve_media_reference(std::string_view reference,
                                                   const DslResourceTable& table);

}  // namespace wordmere::exporter
