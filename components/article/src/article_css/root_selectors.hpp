#pragma once

// A dictionary's stylesheet is written for a document of its own, whose `html` and `body` hold
// the article. Here the article is one element of the page, and the stylesheet is scoped to it
// (`@scope`), where `html` and `body` match nothing: the font and colours such rules give the
// whole article would be lost. This pass moves them onto the scope's root.
//
// Rules: in the selectors of style rules, at the top and inside @media and @supports, a compound
// whose type is `html` or `body` (any letter case), or that is `:root`, stands for the article
// element; a complex selector whose compounds up to the last such one are all of that kind
// becomes `:scope` with their other conditions, followed by the rest as written ("html body p"
// -> ":scope p", "body.x > p" -> ":scope.x > p"). A selector with another compound before them
// ("div body") matches nothing in any document and stays as it is. Declarations, at-rule
// preludes, nested rules and every other selector are copied token for token.

#include <string>
#include <string_view>

namespace wordmere::article::detail {

std::string scope_root_selectors(std::string_view css);

}  // namespace wordmere::article::detail
