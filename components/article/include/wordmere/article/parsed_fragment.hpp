#pragma once

// An article's markup parsed the one way the core parses it: the text is bounded first (nesting,
// attributes, and foreign content taken out whole), then read by the HTML5 parser as the content
// of a div. Every reading of an article's markup goes through here: the parser aborts or stalls
// on shapes that only the bounding takes out.

#include <gumbo.h>

#include <memory>
#include <string>
#include <string_view>

namespace wordmere::article {

namespace detail {
class Arena;
}

// The parse tree lives in an arena: the parser's own tear-down walks the tree recursively and
// would overflow the stack on a deep tree, so the tree is dropped by releasing the arena instead.
class ParsedFragment {
  public:
    ParsedFragment(ParsedFragment&&) = delete;
    ~ParsedFragment();

    // Nothing when the text is not valid UTF-8 or is too large for the parser (4 GiB).
    static std::unique_ptr<ParsedFragment> parse(std::string_view html);

    // The element standing for the div context; the fragment's nodes are its children.
    const GumboNode* root() const { return output_->root; }

  private:
    ParsedFragment() = default;
    std::string bounded_;  // the text the parser read, when bounding changed it
    detail::Arena* arena_ = nullptr;
    std::unique_ptr<detail::Arena> own_;
    bool* shared_ = nullptr;
    GumboOutput* output_ = nullptr;
};

}  // namespace wordmere::article
