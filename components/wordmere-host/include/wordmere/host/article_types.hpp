#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <wordmere/model/error.hpp>

namespace wordmere::host {

// The members of the data model's link and diagnostic records that article rendering reads and
// writes. They stand here until the data model's own records land; then these become
// `using EntryLink = model::EntryLink;` and the like.
enum class LinkKind { entry, external };

struct EntryLink {
    std::string link_id;
    LinkKind kind = LinkKind::entry;
    std::string target;
    std::optional<std::string> dictionary;
    std::string label;
};

struct ImportDiagnostic {
    std::string code;
    std::string message;
    std::optional<std::string> source_name;
    std::optional<std::uint64_t> source_line;

    friend bool operator==(const ImportDiagnostic&, const ImportDiagnostic&) = default;
};

// One resource of an opened article, as the library service resolved it for the article's lease.
struct ArticleResource {
    std::string resource_id;
    std::string key;  // the name under which the package stores the resource
    std::string mime;
    std::uint64_t bytes = 0;
    std::string uri;  // under "wordmere-resource://localhost/", valid for the article's lease

    friend bool operator==(const ArticleResource&, const ArticleResource&) = default;
};

// Looks a resource key up in the article's package for the article's lease: the resource, nothing
// when the package has none under that (folded) key, or a failure of the lookup. The library
// service binds its package and lease into it.
using ArticleResourceResolver =
    std::function<model::Result<std::optional<ArticleResource>>(std::string_view key)>;

}  // namespace wordmere::host
