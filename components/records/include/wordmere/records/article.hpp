/*
 * Data carriers with no behaviour of their own: plain structs, each paired with a `describe`
 * overload that ties JSON member names to C++ fields for the JSON engine. `EntryRef` is the shared
 * key: it is the origin in both link requests and names the entry in headings, the article view
 * and a resolved link. A link request goes in as an origin plus a link id, and one of four
 * alternatives comes back as `LinkResolution`. A struct and its `describe` must change together,
 * since a field left out of the description has no JSON member.
 */
#pragma once

// The command records of articles: which entry or link to open, the article view the page gets
// back, and what a link resolves to.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wordmere/json/codec.hpp"
#include "wordmere/records/common.hpp"

namespace wordmere::records {

// One entry of one version of one dictionary.
struct EntryRef {
    std::string dictionary_id;
    std::string dictionary_version;
    std::string entry_id;
    // Compares all three strings exactly, so the same `entry_id` under versions "1" and "2" of one
    // dictionary gives two unequal references.
    friend bool operator==(const EntryRef&, const EntryRef&) = default;
};
inline auto describe(json::of<EntryRef>) {
    return json::record("EntryRef", json::required("dictionary_id", &EntryRef::dictionary_id),
                        json::required("dictionary_version", &EntryRef::dictionary_version),
                        json::required("entry_id", &EntryRef::entry_id));
}

// The request of `resolve_link`.
struct LinkRequest {
    EntryRef origin;
    std::string link_id;
    friend bool operator==(const LinkRequest&, const LinkRequest&) = default;
};
inline auto describe(json::of<LinkRequest>) {
    return json::record("LinkRequest", json::required("origin", &LinkRequest::origin),
                        json::required("link_id", &LinkRequest::link_id));
}

// The request of `open_external`: the members of `LinkRequest` under its own name, which its
// failure texts carry.
struct ExternalRequest {
    EntryRef origin;
    std::string link_id;
    friend bool operator==(const ExternalRequest&, const ExternalRequest&) = default;
};
inline auto describe(json::of<ExternalRequest>) {
    return json::record("ExternalRequest", json::required("origin", &ExternalRequest::origin),
                        json::required("link_id", &ExternalRequest::link_id));
}

struct ArticleResource {
    std::string resource_id;
    std::string key;
    std::string mime;
    // The initialiser matters: without it a default-constructed resource would hold an
    // indeterminate number, which `==` would then read.
    std::uint64_t bytes = 0;
    std::string uri;
    friend bool operator==(const ArticleResource&, const ArticleResource&) = default;
};
inline auto describe(json::of<ArticleResource>) {
    using A = ArticleResource;
    return json::record("ArticleResource", json::required("resource_id", &A::resource_id),
                        json::required("key", &A::key), json::required("mime", &A::mime),
                        json::required("bytes", &A::bytes), json::required("uri", &A::uri));
}

struct EntryHeading {
    EntryRef entry;
    std::string headword;
    std::string dictionary_title;
    friend bool operator==(const EntryHeading&, const EntryHeading&) = default;
};
inline auto describe(json::of<EntryHeading>) {
    return json::record("EntryHeading", json::required("entry", &EntryHeading::entry),
                        json::required("headword", &EntryHeading::headword),
                        json::required("dictionary_title", &EntryHeading::dictionary_title));
}

// The answer of `open_entry`.
struct ArticleView {
    // Part of the view itself; the answer envelope writes its own `api_version` outside `data`, so
    // the two are separate values.
    std::uint32_t api_version = 1;
    EntryRef entry;
    std::string lease_id;
    // The one member described as optional; the others are required, including lists that may be
    // empty.
    std::optional<EntryRef> parent;
    std::string headword;
    std::string dictionary_title;
    std::string html;
    std::string stylesheet;
    std::vector<EntryLink> links;
    std::vector<ArticleResource> resources;
    std::vector<ImportDiagnostic> diagnostics;
};
inline auto describe(json::of<ArticleView>) {
    using A = ArticleView;
    return json::record(
        "ArticleView", json::required("api_version", &A::api_version),
        json::required("entry", &A::entry), json::required("lease_id", &A::lease_id),
        json::optional("parent", &A::parent), json::required("headword", &A::headword),
        json::required("dictionary_title", &A::dictionary_title), json::required("html", &A::html),
        json::required("stylesheet", &A::stylesheet), json::required("links", &A::links),
        json::required("resources", &A::resources), json::required("diagnostics", &A::diagnostics));
}

// The answer of `resolve_link`, tagged by `status`.
struct LinkResolved {
    EntryRef entry;
};
// The vector itself enforces no limit, so whoever fills it must cut the list and set the flag.
// With `kLinkCandidates` at 50, 50 matches travel whole with `truncated` false, while 51 give 50
// candidates and true.
struct LinkAmbiguous {
    std::vector<EntryHeading> candidates;  // at most 50
    bool truncated = false;
};
struct LinkMissing {
    std::string target;
};
struct LinkExternal {
    std::string url;
};
inline auto describe(json::of<LinkResolved>) {
    return json::variant_record("LinkResolution::Resolved",
                                json::required("entry", &LinkResolved::entry));
}
inline auto describe(json::of<LinkAmbiguous>) {
    return json::variant_record("LinkResolution::Ambiguous",
                                json::required("candidates", &LinkAmbiguous::candidates),
                                json::required("truncated", &LinkAmbiguous::truncated));
}
inline auto describe(json::of<LinkMissing>) {
    return json::variant_record("LinkResolution::Missing",
                                json::required("target", &LinkMissing::target));
}
inline auto describe(json::of<LinkExternal>) {
    return json::variant_record("LinkResolution::External",
                                json::required("url", &LinkExternal::url));
}

using LinkResolution = std::variant<LinkResolved, LinkAmbiguous, LinkMissing, LinkExternal>;
// The tag is stored beside the alternative's own members, as in
// `{"status":"missing","target":"x"}`, so no alternative may have a member called `status`. A
// default-constructed `LinkResolution` holds the first alternative, `LinkResolved`, with an empty
// entry.
inline auto describe(json::of<LinkResolution>) {
    return json::internal<LinkResolution>(
        "LinkResolution", "status", json::newtype<LinkResolved>("resolved"),
        json::newtype<LinkAmbiguous>("ambiguous"), json::newtype<LinkMissing>("missing"),
        json::newtype<LinkExternal>("external"));
}

// At most this many candidates travel in an ambiguous answer; one more is looked up to know
// whether the list was cut.
inline constexpr std::size_t kLinkCandidates = 50;

}  // namespace wordmere::records
