/*
 * Keeps the parser's stack of open elements and its list of active formatting elements, without
 * building nodes, to tell how deep the tree would get. Each element has an identity, and two
 * tables indexed by it say whether it is open and whether it is listed. Elements that leave the
 * stack still count: the stack entries carry the levels that closed content reaches below them and
 * the levels that stand around them but are no longer on the stack. Opening, closing and the
 * adoption agency all go through these counts, so a change to the stack or the list must update
 * the tables and the counts with it.
 */
#include "html/bounds/parser_tree.hpp"

#include <algorithm>
#include <array>

#include "html/bounds/tag_sets.hpp"

namespace wordmere::article::detail::bounds {

namespace {

// The elements that can be the furthest block in the adoption agency. Formatting elements such as
// b or i are not among them, which lets the search there start at the formatting element itself.
constexpr std::array kSpecial = {
    GUMBO_TAG_ADDRESS,    GUMBO_TAG_APPLET,     GUMBO_TAG_AREA,     GUMBO_TAG_ARTICLE,
    GUMBO_TAG_ASIDE,      GUMBO_TAG_BASE,       GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,
    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,       GUMBO_TAG_BR,       GUMBO_TAG_BUTTON,
    GUMBO_TAG_CAPTION,    GUMBO_TAG_CENTER,     GUMBO_TAG_COL,      GUMBO_TAG_COLGROUP,
    GUMBO_TAG_MENUITEM,   GUMBO_TAG_DD,         GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,
    GUMBO_TAG_DIV,        GUMBO_TAG_DL,         GUMBO_TAG_DT,       GUMBO_TAG_EMBED,
    GUMBO_TAG_FIELDSET,   GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,   GUMBO_TAG_FOOTER,
    GUMBO_TAG_FORM,       GUMBO_TAG_FRAME,      GUMBO_TAG_FRAMESET, GUMBO_TAG_H1,
    GUMBO_TAG_H2,         GUMBO_TAG_H3,         GUMBO_TAG_H4,       GUMBO_TAG_H5,
    GUMBO_TAG_H6,         GUMBO_TAG_HEAD,       GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,
    GUMBO_TAG_HR,         GUMBO_TAG_HTML,       GUMBO_TAG_IFRAME,   GUMBO_TAG_IMG,
    GUMBO_TAG_INPUT,      GUMBO_TAG_ISINDEX,    GUMBO_TAG_LI,       GUMBO_TAG_LINK,
    GUMBO_TAG_LISTING,    GUMBO_TAG_MARQUEE,    GUMBO_TAG_MENU,     GUMBO_TAG_META,
    GUMBO_TAG_NAV,        GUMBO_TAG_NOEMBED,    GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT,
    GUMBO_TAG_OBJECT,     GUMBO_TAG_OL,         GUMBO_TAG_P,        GUMBO_TAG_PARAM,
    GUMBO_TAG_PLAINTEXT,  GUMBO_TAG_PRE,        GUMBO_TAG_SCRIPT,   GUMBO_TAG_SECTION,
    GUMBO_TAG_SELECT,     GUMBO_TAG_SOURCE,     GUMBO_TAG_STYLE,    GUMBO_TAG_SUMMARY,
    GUMBO_TAG_TABLE,      GUMBO_TAG_TBODY,      GUMBO_TAG_TD,       GUMBO_TAG_TEMPLATE,
    GUMBO_TAG_TEXTAREA,   GUMBO_TAG_TFOOT,      GUMBO_TAG_TH,       GUMBO_TAG_THEAD,
    GUMBO_TAG_TITLE,      GUMBO_TAG_TR,         GUMBO_TAG_TRACK,    GUMBO_TAG_UL,
    GUMBO_TAG_WBR,        GUMBO_TAG_XMP};

// The elements that end a search in normal, list item and button scope. The table and select
// scopes have their own stops.
constexpr std::array kScope = {GUMBO_TAG_APPLET,  GUMBO_TAG_CAPTION, GUMBO_TAG_HTML,
                               GUMBO_TAG_TABLE,   GUMBO_TAG_TD,      GUMBO_TAG_TH,
                               GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT,  GUMBO_TAG_TEMPLATE};

// The elements that `generate_implied` closes without an end tag of their own.
constexpr std::array kImpliedEnd = {GUMBO_TAG_DD,     GUMBO_TAG_DT,       GUMBO_TAG_LI,
                                    GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP, GUMBO_TAG_P,
                                    GUMBO_TAG_RP,     GUMBO_TAG_RT};

bool is_scope_boundary(GumboTag tag) {
    return in(tag, kScope);
}

}  // namespace

bool is_special(GumboTag tag) {
    return in(tag, kSpecial);
}

// The tables start with two entries, for the marker and for the html root, whose identity is 1.
// From then on each new identity must be followed by one push to `open_`, or the tables no longer
// line up with the identities.
ParserTree::ParserTree() {
    // Identity 0 stands for the scope markers of the formatting list.
    open_.assign(2, 0);
    listed_.assign(2, 0);
    open_[1] = 1;
    stack_.push_back({GUMBO_TAG_HTML, next_id()});
}

// ---- scopes ----

bool ParserTree::in_scope(GumboTag target, Scope scope) const {
    for (std::size_t i = stack_.size(); i-- > 0;) {
        GumboTag tag = stack_[i].tag;
        // The target is tested before the boundaries, so a table or a cell, itself a boundary, can
        // be found. With html, p, button open, p is in normal scope but not in button scope, where
        // the button stops the search.
        if (tag == target) return true;
        switch (scope) {
            case Scope::normal:
                if (is_scope_boundary(tag)) return false;
                break;
            case Scope::list_item:
                if (is_scope_boundary(tag) || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_UL)
                    return false;
                break;
            case Scope::button:
                if (is_scope_boundary(tag) || tag == GUMBO_TAG_BUTTON) return false;
                break;
            case Scope::table:
                if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TEMPLATE)
                    return false;
                break;
            case Scope::select:
                // The other way round from the rest: everything stops the search except optgroup
                // and option.
                if (tag != GUMBO_TAG_OPTGROUP && tag != GUMBO_TAG_OPTION) return false;
                break;
        }
    }
    return false;
}

// As `in_scope`, but for one particular element by its place in the stack, where another of the
// same tag nearer the top must not count.
bool ParserTree::node_in_scope(std::size_t index) const {
    for (std::size_t i = stack_.size(); i-- > 0;) {
        if (i == index) return true;
        if (is_scope_boundary(stack_[i].tag)) return false;
    }
    return false;
}

bool ParserTree::in_stack(GumboTag tag) const {
    for (const OpenElement& e : stack_) {
        if (e.tag == tag) return true;
    }
    return false;
}

// Gives -1 for an element that has left the stack; callers test for it before using the index.
std::ptrdiff_t ParserTree::stack_index(std::uint32_t id) const {
    for (std::size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i].id == id) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// ---- depth ----

void ParserTree::note_depth() {
    deepest_ = std::max(deepest_, depth());
}

// The deepest that any element of the tree reaches, closed ones included.
std::size_t ParserTree::reach() const {
    // `at` is the depth of each open element: one level for itself and its hidden levels around
    // it. With div (below 2) and then b (hidden 1) open under the root, div is at 1 and reaches 3,
    // and b is at 3.
    std::size_t at = 0;
    std::size_t deepest = 0;
    for (std::size_t i = 1; i < stack_.size(); ++i) {
        at += 1 + stack_[i].hidden;
        deepest = std::max<std::size_t>(deepest, at + stack_[i].below);
    }
    return std::max(deepest, depth());
}

// The element at `index` leaves the stack but its closed content stays in the tree, under the
// element below it.
void ParserTree::keep_content(std::size_t index) {
    // Needs an index of 1 or more, as it writes to the entry below. An element with one hidden
    // level and content two levels deep adds 1 + 1 + 2 = 4 levels under its parent. It must run
    // while the element is still on the stack.
    const OpenElement& e = stack_[index];
    OpenElement& parent = stack_[index - 1];
    parent.below = std::max<std::uint32_t>(parent.below, e.hidden + 1 + e.below);
    hidden_ -= e.hidden;
}

// ---- the open elements ----

std::uint32_t ParserTree::push(GumboTag tag) {
    // The element is open but not listed; a formatting element is listed separately with the
    // identity returned here.
    std::uint32_t id = next_id();
    stack_.push_back({tag, id});
    open_.push_back(1);
    listed_.resize(open_.size(), 0);
    note_depth();
    return id;
}

void ParserTree::pop() {
    // The root is never popped, so the stack is never empty and every popped element has a parent.
    if (stack_.size() <= 1) return;
    std::uint32_t id = stack_.back().id;
    keep_content(stack_.size() - 1);
    stack_.pop_back();
    close_id(id);
}

// `ghosts_` counts the listed elements that are no longer open, the ones that can be opened again
// by `reconstruct`. Every path that closes an element or drops a list entry has to keep it right.
void ParserTree::close_id(std::uint32_t id) {
    open_[id] = 0;
    if (id < listed_.size() && listed_[id]) ++ghosts_;
}

// With `around`, the element stays in the tree as an ancestor of the one above it. Removing a from
// html, a, div gives div one hidden level, so div is still at depth 2. Without it, the elements
// above move up. For the top of the stack `around` changes nothing.
void ParserTree::remove_at(std::size_t index, bool around) {
    std::uint32_t id = stack_[index].id;
    keep_content(index);
    if (around && index + 1 < stack_.size()) {
        stack_[index + 1].hidden += 1 + stack_[index].hidden;
        hidden_ += 1 + stack_[index].hidden;
    }
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(index));
    close_id(id);
}

// The matching element is popped too. Where none is open, everything down to the root goes, so
// callers should check the scope first.
void ParserTree::pop_until(GumboTag tag) {
    while (stack_.size() > 1) {
        bool match = current_is(tag);
        pop();
        if (match) return;
    }
}

void ParserTree::pop_until_one_of(std::initializer_list<GumboTag> tags) {
    while (stack_.size() > 1) {
        bool match = false;
        for (GumboTag t : tags)
            match = match || current_is(t);
        pop();
        if (match) return;
    }
}

// `except` stays open even if it is in the set, so that the caller can still find and close it.
void ParserTree::generate_implied(GumboTag except) {
    while (stack_.size() > 1 && in(current(), kImpliedEnd) && current() != except)
        pop();
}

void ParserTree::implicitly_close(GumboTag target) {
    generate_implied(target);
    pop_until(target);
}

// Without a p in button scope nothing may be closed: `pop_until` would otherwise empty the stack
// down to the root.
void ParserTree::close_p() {
    if (in_scope(GUMBO_TAG_P, Scope::button)) implicitly_close(GUMBO_TAG_P);
}

// Unlike `pop_until_one_of`, leaves the element it stops at open.
void ParserTree::clear_back_to(std::initializer_list<GumboTag> tags) {
    while (stack_.size() > 1) {
        bool stop = current_is(GUMBO_TAG_HTML);
        for (GumboTag t : tags)
            stop = stop || current_is(t);
        if (stop) return;
        pop();
    }
}

// ---- the list of active formatting elements ----

void ParserTree::list_entry_removed(std::size_t index) {
    std::uint32_t id = formatting_[index].id;
    formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(index));
    // A marker has no element, so neither the table nor the count changes.
    if (id == 0) return;
    listed_[id] = 0;
    // The entry of a closed element was counted as a ghost when the element closed, and the count
    // goes with the entry.
    if (!open_[id]) --ghosts_;
}

void ParserTree::add_marker() {
    formatting_.push_back({0, GUMBO_TAG_LAST, 0});
}

// Keeps at most three entries of the same tag and attributes after the last marker. A fourth equal
// b finds three, drops the earliest from the list and is added at the end; the dropped one stays
// open on the stack. The element must have been pushed before, as `listed_` is indexed by its
// identity.
void ParserTree::add_formatting(std::uint32_t id, GumboTag tag, std::uint64_t attrs) {
    int same = 0;
    std::size_t earliest = formatting_.size();
    for (std::size_t i = formatting_.size(); i-- > 0;) {
        const Formatting& f = formatting_[i];
        if (f.id == 0) break;
        if (f.tag == tag && f.attrs == attrs) {
            ++same;
            earliest = i;
        }
    }
    if (same >= 3) list_entry_removed(earliest);
    formatting_.push_back({id, tag, attrs});
    listed_[id] = 1;
}

// Removes the marker as well; a list without one is emptied.
void ParserTree::clear_to_marker() {
    while (!formatting_.empty()) {
        bool marker = formatting_.back().id == 0;
        list_entry_removed(formatting_.size() - 1);
        if (marker) return;
    }
}

void ParserTree::reconstruct() {
    if (formatting_.empty()) return;
    std::size_t i = formatting_.size() - 1;
    // A last entry that is a marker or still open means there is nothing to open again.
    if (formatting_[i].id == 0 || open_[formatting_[i].id]) return;
    // Walks back to the first entry after the last marker or open element; all entries from there
    // on are closed.
    while (i > 0) {
        const Formatting& f = formatting_[i - 1];
        if (f.id == 0 || open_[f.id]) break;
        --i;
    }
    // Opens them in list order, so they nest as before. In "<p><b><i>x</p><p>y", b and i are
    // ghosts after the first p closes; before "y" they are pushed again as new elements, and each
    // entry keeps its place in the list with the new identity.
    for (; i < formatting_.size(); ++i) {
        Formatting& f = formatting_[i];
        listed_[f.id] = 0;
        --ghosts_;
        std::uint32_t id = push(f.tag);
        f.id = id;
        listed_[id] = 1;
    }
}

bool ParserTree::listed_after_marker(GumboTag tag) const {
    for (std::size_t i = formatting_.size(); i-- > 0;) {
        if (formatting_[i].id == 0) return false;
        if (formatting_[i].tag == tag) return true;
    }
    return false;
}

// Drops the newest entry of this tag after the last marker and takes its element off the stack,
// wherever it is. The elements above stay inside it in the tree, hence `true`.
void ParserTree::forget_listed(GumboTag tag) {
    for (std::size_t i = formatting_.size(); i-- > 0;) {
        if (formatting_[i].id == 0) return;
        if (formatting_[i].tag != tag) continue;
        std::uint32_t id = formatting_[i].id;
        list_entry_removed(i);
        std::ptrdiff_t at = stack_index(id);
        if (at >= 0) remove_at(static_cast<std::size_t>(at), true);
        return;
    }
}

std::ptrdiff_t ParserTree::list_index(std::uint32_t id) const {
    for (std::size_t i = formatting_.size(); i-- > 0;) {
        if (formatting_[i].id == id) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// ---- the adoption agency ----

// Gives an element of the stack and of the list a new identity, as a clone does.
std::uint32_t ParserTree::renew(std::size_t stack_at, std::size_t list_at) {
    std::uint32_t old = stack_[stack_at].id;
    std::uint32_t id = next_id();
    open_.push_back(1);
    listed_.resize(open_.size(), 0);
    // The entry passes from one open element to another, so this is no closing and `ghosts_` stays
    // as it is.
    open_[old] = 0;
    listed_[old] = 0;
    // The element it stands for keeps its closed content in the tree.
    OpenElement& parent = stack_[stack_at - 1];
    parent.below =
        std::max<std::uint32_t>(parent.below, stack_[stack_at].hidden + 1 + stack_[stack_at].below);
    // The clone takes over the place in the stack but starts without closed content.
    stack_[stack_at].below = 0;
    stack_[stack_at].id = id;
    formatting_[list_at].id = id;
    listed_[id] = 1;
    return id;
}

// Handles an end tag of a formatting element that may be misnested. For "<b><p>x</b>" the stack is
// html, b, p: the first round takes b out and puts a new b inside p, giving html, p, b. The second
// round finds that new b with no block above it, pops it and returns, leaving html, p.
void ParserTree::adoption_agency(GumboTag subject) {
    for (int round = 0; round < 8; ++round) {
        std::ptrdiff_t fe_list = -1;
        for (std::size_t j = formatting_.size(); j-- > 0;) {
            if (formatting_[j].id == 0) return;
            if (formatting_[j].tag == subject) {
                fe_list = static_cast<std::ptrdiff_t>(j);
                break;
            }
        }
        if (fe_list < 0) return;
        std::uint32_t fe = formatting_[static_cast<std::size_t>(fe_list)].id;
        std::ptrdiff_t fe_stack = stack_index(fe);
        // Listed but already closed: only the entry goes.
        if (fe_stack < 0) {
            list_entry_removed(static_cast<std::size_t>(fe_list));
            return;
        }
        if (!in_scope(subject, Scope::normal)) return;
        std::ptrdiff_t fb = -1;
        // The first special element above the formatting element, not the one nearest the top of
        // the stack.
        for (std::size_t j = static_cast<std::size_t>(fe_stack); j < stack_.size(); ++j) {
            if (is_special(stack_[j].tag)) {
                fb = static_cast<std::ptrdiff_t>(j);
                break;
            }
        }
        // No block inside: everything from the top through the formatting element is popped. Its
        // entry goes after that and takes back the ghost that `pop` counted.
        if (fb < 0) {
            while (stack_.back().id != fe)
                pop();
            pop();
            list_entry_removed(static_cast<std::size_t>(list_index(fe)));
            return;
        }
        std::uint32_t furthest = stack_[static_cast<std::size_t>(fb)].id;
        // The place in the list for the new formatting element, kept up to date as entries around
        // it change.
        std::ptrdiff_t bookmark = list_index(fe);
        std::uint32_t node = furthest;
        std::uint32_t last = furthest;
        std::ptrdiff_t saved = stack_index(node);
        bool reached = false;  // every element between it and the furthest block was moved
        for (int inner = 0; inner < 3; ++inner) {
            std::ptrdiff_t node_at = stack_index(node);
            // A node removed in the last round has no index any more; the place it had still leads
            // to the element below it.
            if (node_at < 0) node_at = saved;
            saved = --node_at;
            node = stack_[static_cast<std::size_t>(node_at)].id;
            std::ptrdiff_t node_list = list_index(node);
            if (node_list < 0) {
                // An element that is not listed is not cloned: it leaves the stack and those above
                // move up a level.
                remove_at(static_cast<std::size_t>(node_at), false);
                continue;
            }
            if (node == fe) {
                reached = true;
                break;
            }
            node = renew(static_cast<std::size_t>(node_at), static_cast<std::size_t>(node_list));
            // Only the clone next to the furthest block moves the bookmark, to just after itself.
            if (last == furthest) bookmark = node_list + 1;
            last = node;
        }
        // A new element stands for the formatting element, under the furthest block.
        std::ptrdiff_t fe_at_list = list_index(fe);
        GumboTag fe_tag = formatting_[static_cast<std::size_t>(fe_at_list)].tag;
        std::uint64_t fe_attrs = formatting_[static_cast<std::size_t>(fe_at_list)].attrs;
        // Erasing an earlier entry shifts the bookmark. With b, i listed, b the subject and i
        // cloned, the bookmark is 2 and becomes 1: the list is i after the erase, then i, b.
        if (fe_at_list < bookmark) --bookmark;
        formatting_.erase(formatting_.begin() + fe_at_list);
        // Cleared before the element closes, or `close_id` would count a ghost for an entry that
        // is gone.
        listed_[fe] = 0;
        // The formatting element stays in the tree around what the rounds did not move.
        remove_at(static_cast<std::size_t>(stack_index(fe)), !reached);
        std::uint32_t id = next_id();
        open_.push_back(1);
        listed_.resize(open_.size(), 0);
        listed_[id] = 1;
        formatting_.insert(formatting_.begin() + bookmark, {id, fe_tag, fe_attrs});
        // It takes all the content of the furthest block, one level deeper.
        std::ptrdiff_t insert_at = stack_index(furthest) + 1;
        OpenElement& block = stack_[static_cast<std::size_t>(insert_at - 1)];
        OpenElement made{fe_tag, id, 0, block.below};
        // Must come before the insert, which may move the stack's storage and leave `block`
        // dangling.
        block.below = 0;
        stack_.insert(stack_.begin() + insert_at, made);
        note_depth();
        // `note_depth` sees only the open elements; closed content also went deeper. A block at
        // depth 3 with two levels below reached 5, and through the new element at 4 it now reaches
        // 6.
        deepest_ = std::max(deepest_, reach());
    }
}

}  // namespace wordmere::article::detail::bounds
