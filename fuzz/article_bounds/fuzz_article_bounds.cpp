// The bounds in front of the HTML parser, held against what the parser makes of the text they let
// through: parsed again, it nests no deeper than the bounds counted (and the count stays within
// its bound), no element keeps more attributes than the bound, no svg or math element is left, and
// no numeric reference beyond Unicode is left where the parser would read it. Bounding the bounded
// text again changes nothing. The article prepared from it (in MDX mode, inside its two frames)
// nests within the bound as well, parsed again as the web view parses it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/markup_bounds.hpp"
#include "tree_shape.hpp"
#include "wordmere/article/html.hpp"
#include "wordmere/base/utf8.hpp"

namespace {

void check(bool holds, const char* what, std::size_t found, std::size_t bound) {
    if (holds) return;
    std::fprintf(stderr, "article bounds: %s: %zu (bound %zu)\n", what, found, bound);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wordmere;
    using article::detail::kMaxElementAttributes;
    using article::detail::kMaxOpenElements;
    const std::string html =
        base::to_lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

    const article::detail::BoundedMarkup bounded = article::detail::bound_article_markup(html);
    check(bounded.deepest <= kMaxOpenElements, "elements counted open", bounded.deepest,
          kMaxOpenElements);
    const fuzz::TreeShape shape = fuzz::parsed_shape(bounded.text());
    // A void element may sit below the deepest open one, and a reopened formatting element
    // below that.
    check(shape.depth <= bounded.deepest + 2, "depth of the parsed tree", shape.depth,
          bounded.deepest + 2);
    check(shape.attributes <= kMaxElementAttributes, "attributes of one element", shape.attributes,
          kMaxElementAttributes);
    check(shape.foreign == 0, "svg or math elements", shape.foreign, 0);
    check(shape.references_beyond_unicode == 0, "references beyond Unicode read",
          shape.references_beyond_unicode, 0);

    const std::string again(bounded.text());
    check(!article::detail::bound_article_markup(again).changed, "bounded text changed again", 1,
          0);

    auto prepared = article::prepare_article_html(html, {}, {}, true);
    if (prepared) {
        const fuzz::TreeShape view = fuzz::parsed_shape(*prepared);
        check(view.depth <= kMaxOpenElements + 4, "depth of the prepared article", view.depth,
              kMaxOpenElements + 4);
        check(view.foreign == 0, "svg or math elements in the prepared article", view.foreign, 0);
    }
    return 0;
}
