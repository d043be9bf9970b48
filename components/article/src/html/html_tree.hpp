#pragma once

// HTML5 fragment parsing with gumbo, in the context of a div element: the arena its trees live
// in, and walking them. The parse (wordmere/article/parsed_fragment.hpp) gives the parser the text
// with its costly and its foreign shapes taken out first (markup_bounds.hpp).

#include <gumbo.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/article/parsed_fragment.hpp"

namespace wordmere::article::detail {

class Arena {
  public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    void* allocate(std::size_t size);
    // Drops everything; keeps one block of moderate size for the next parse on this thread.
    void reset();
    std::size_t bytes_reserved() const { return reserved_; }

  private:
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::vector<std::size_t> sizes_;
    std::byte* cursor_ = nullptr;
    std::size_t left_ = 0;
    std::size_t reserved_ = 0;
};

// The parse itself is public: the DSL exporter reads articles the same way.
using article::ParsedFragment;

inline const GumboVector* children_of(const GumboNode* node) {
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        return &node->v.element.children;
    }
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    return nullptr;
}

// Depth-first over the children of `root`, without recursion: `enter(node)` returns whether to
// visit the node's children, after which `leave(node)` is called.
template <typename Enter, typename Leave>
void walk_children(const GumboNode* root, Enter&& enter, Leave&& leave) {
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> stack;
    stack.reserve(32);
    stack.push_back({root, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector* children = children_of(top.node);
        if (children == nullptr || top.next >= children->length) {
            const GumboNode* done = top.node;
            stack.pop_back();
            if (!stack.empty()) leave(done);
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children->data[top.next++]);
        if (enter(child)) {
            stack.push_back({child, 0});
        }
    }
}

// The value of an attribute, or nothing.
inline const char* attribute_value(const GumboNode* element, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&element->v.element.attributes, name);
    return a ? a->value : nullptr;
}

}  // namespace wordmere::article::detail
