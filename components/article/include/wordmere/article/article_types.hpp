#pragma once

// The records article rendering works on: the entry's links and diagnostics from the model,
// and the resources of an opened article.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <wordmere/model/entry.hpp>
#include <wordmere/model/error.hpp>

namespace wordmere::article {

// The data model's link and diagnostic records, as article rendering reads and writes them.
using model::EntryLink;
using model::ImportDiagnostic;
using model::LinkKind;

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

}  // namespace wordmere::article
