#pragma once

// The sanitising walk shared by sanitize_article_html and prepare_article_html.

#include <gumbo.h>

#include <string>
#include <vector>

#include "html/html_writer.hpp"
#include "wordmere/article/html.hpp"

namespace wordmere::article::detail {

// The link and media rewriting of article preparation, run on each element before the policy's
// attribute filter sees it.
class ElementRewriter {
  public:
    virtual ~ElementRewriter() = default;
    // Whether the rewriter owns the attribute `name` of this element: the source's value is then
    // dropped, and only what `rewrite` sets survives.
    virtual bool manages(GumboTag tag, std::string_view name) const = 0;
    // Appends the attributes the rewriting sets on an `a`, `img`, `audio` or `source` element.
    // An attribute already in `kept` with the same name is replaced in place.
    virtual void rewrite(const GumboNode* element, GumboTag tag,
                         std::vector<HtmlAttribute>& kept) const = 0;
};

// Writes the sanitised serialisation of the children of `root` to `out`.
void sanitize_fragment(const GumboNode* root, const ArticleFilterState& state,
                       const ElementRewriter* rewriter, std::string& out);

}  // namespace wordmere::article::detail
