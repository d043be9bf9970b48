#pragma once

// The tree the HTML parser builds from an article, as far as its depth goes: the stack of open
// elements, the list of active formatting elements that are reopened where content follows them,
// the scopes the insertion modes ask about, and the adoption agency that moves misnested
// formatting elements. It is the one place that counts depth. Besides the open elements, it
// counts what the parser keeps in the tree where the stack no longer shows it: a formatting
// element closed but still listed (it will be reopened), an element taken off the stack that stays
// around open ones (a form that its end tag closed, a formatting element that adoption left), and
// the closed content that stays below an open element.
//
// Only HTML elements reach it: foreign content is taken out before the tree sees it.

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "html/bounds/limits.hpp"

namespace wordmere::article::detail::bounds {

struct OpenElement {
    GumboTag tag;
    std::uint32_t id;
    // Elements taken off the stack that stay in the tree between this one and the element below
    // it (a form that its end tag closed around open elements, say).
    std::uint32_t hidden = 0;
    // How far below this element its closed content reaches (0: none).
    std::uint32_t below = 0;
};

enum class Scope : std::uint8_t { normal, list_item, button, table, select };

// Whether `tag` is of the special category, where the search for an end tag's element stops.
bool is_special(GumboTag tag);

class ParserTree {
  public:
    ParserTree();

    // The open elements, the fragment's html element first.
    std::span<const OpenElement> open_elements() const { return stack_; }
    GumboTag current() const { return stack_.back().tag; }
    bool current_is(GumboTag tag) const { return stack_.back().tag == tag; }
    bool in_scope(GumboTag target, Scope scope) const;
    // Whether the open element at `index` is in scope.
    bool node_in_scope(std::size_t index) const;
    bool in_stack(GumboTag tag) const;
    // Where the element `id` stands among the open elements, or -1.
    std::ptrdiff_t stack_index(std::uint32_t id) const;

    // Whether `extra` more elements may be opened within the bound.
    bool room_for(std::size_t extra) const { return depth() + extra <= kMaxOpenElements; }
    // The adoption agency wraps the content of a block in a new element once in each of its
    // eight rounds, so the content it moves may reach eight levels deeper than before: whether
    // that stays within the bound.
    bool room_to_adopt() const { return reach() + 8 <= kMaxOpenElements; }
    // The deepest an element of the tree has reached.
    std::size_t deepest() const { return deepest_; }

    std::uint32_t push(GumboTag tag);
    void pop();
    // Takes the element at `index` off the stack. With `around`, it stays in the tree around the
    // open elements above it, which stay as deep as they were.
    void remove_at(std::size_t index, bool around);
    void pop_until(GumboTag tag);
    void pop_until_one_of(std::initializer_list<GumboTag> tags);
    void generate_implied(GumboTag except = GUMBO_TAG_LAST);
    void implicitly_close(GumboTag target);
    void close_p();
    void clear_back_to(std::initializer_list<GumboTag> tags);

    // The list of active formatting elements; `id` is what push() returned.
    void add_marker();
    void add_formatting(std::uint32_t id, GumboTag tag, std::uint64_t attrs);
    void clear_to_marker();
    void reconstruct();
    // Whether an element of `tag` is listed after the last marker.
    bool listed_after_marker(GumboTag tag) const;
    // Takes the last element of `tag` listed after the last marker off the list, and off the
    // stack where it is open (it stays around what is open above it).
    void forget_listed(GumboTag tag);
    void adoption_agency(GumboTag subject);

  private:
    struct Formatting {
        std::uint32_t id;  // 0 for a scope marker
        GumboTag tag;
        std::uint64_t attrs;
    };

    std::uint32_t next_id() { return ids_++; }
    // Elements open, to be reopened, or standing between open ones in the tree.
    std::size_t depth() const { return stack_.size() - 1 + ghosts_ + hidden_; }
    void note_depth();
    std::size_t reach() const;
    void keep_content(std::size_t index);
    void close_id(std::uint32_t id);
    void list_entry_removed(std::size_t index);
    std::ptrdiff_t list_index(std::uint32_t id) const;
    std::uint32_t renew(std::size_t stack_at, std::size_t list_at);

    std::vector<OpenElement> stack_;
    std::vector<Formatting> formatting_;
    // By element identity: whether it is open, and whether it is listed.
    std::vector<std::uint8_t> open_;
    std::vector<std::uint8_t> listed_;
    std::size_t ghosts_ = 0;  // listed elements that are not open
    std::size_t hidden_ = 0;  // the sum of the stack's hidden elements
    std::size_t deepest_ = 0;
    std::uint32_t ids_ = 1;
};

}  // namespace wordmere::article::detail::bounds
