#pragma once

// Semantic versions and version requirements, as modules state them and the Core compares
// them.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/json/codec.hpp"

namespace wordmere::contracts {

// A Semantic Versioning 2.0.0 version. `pre` and `build` hold their dot-separated identifiers
// as written (empty when there are none), so a parsed version prints back to the same text.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;

    // The failure is the parser's own description ("unexpected end of input while parsing
    // minor version number", ...); callers wrap it in their own error.
    static std::expected<Version, std::string> parse(std::string_view text);

    std::string to_string() const;

    // Equal only when every part, build metadata included, is equal.
    friend bool operator==(const Version&, const Version&) = default;
    // Precedence by major, minor, patch and pre-release, then by build metadata, so that two
    // different versions never compare equal.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

std::string format_version(const Version& v);

// Pre-release precedence alone: no identifiers is greater than any.
std::strong_ordering compare_prerelease(std::string_view a, std::string_view b);
// Build metadata order: none is lower than any.
std::strong_ordering compare_build(std::string_view a, std::string_view b);

enum class ReqOp { exact, greater, greater_eq, less, less_eq, tilde, caret, wildcard };

struct Comparator {
    ReqOp op = ReqOp::caret;
    std::uint64_t major = 0;
    std::optional<std::uint64_t> minor;
    std::optional<std::uint64_t> patch;
    std::string pre;

    bool matches(const Version& v) const;
    friend bool operator==(const Comparator&, const Comparator&) = default;
};

// A version requirement: comma-separated comparators that must all match. No comparators at
// all is the lone wildcard, which takes every version without pre-release identifiers.
struct VersionReq {
    std::vector<Comparator> comparators;

    static std::expected<VersionReq, std::string> parse(std::string_view text);

    // A version with pre-release identifiers matches only when some comparator names the same
    // major.minor.patch with pre-release identifiers of its own.
    bool matches(const Version& v) const;
    friend bool operator==(const VersionReq&, const VersionReq&) = default;
};

}  // namespace wordmere::contracts

namespace wordmere::json {

// The one JSON codec of a version: its canonical text. Another JSON kind is named "semver
// version" (the command interface shows that text); a text that does not parse fails with the
// parser's own message. Also a map key.
template <>
struct Codec<contracts::Version> {
    template <typename R>
    static bool read(R& r, contracts::Version& out) {
        if (r.kind() != Kind::string) return r.invalid_type("semver version");
        auto parsed = contracts::Version::parse(r.string_view());
        r.consume();
        if (!parsed) return r.fail(std::move(parsed.error()));
        out = std::move(*parsed);
        return true;
    }
    template <typename R>
    static bool read_key(R& r, std::string_view name, contracts::Version& out) {
        auto parsed = contracts::Version::parse(name);
        if (!parsed) return r.fail(std::move(parsed.error()));
        out = std::move(*parsed);
        return true;
    }
    static std::string key_name(const contracts::Version& v) { return v.to_string(); }
    static void write(Writer& w, const contracts::Version& v) { w.string(v.to_string()); }
    static Value to_value(const contracts::Version& v) { return v.to_string(); }
};

}  // namespace wordmere::json
