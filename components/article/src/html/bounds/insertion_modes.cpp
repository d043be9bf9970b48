/*
 * Follows the HTML tree building modes tag by tag, so that tree_ holds the elements and the
 * formatting list that the markup leaves open. Tags and text enter through the three public
 * methods and are sent on by mode_ to start_in, end_in or text_in. A handler that closes something
 * often changes mode_ and hands the same tag to start_in or end_in again, so one tag can climb
 * through several modes. What a handler finds out comes back through refused_ and raw_text_, and
 * template_modes_ keeps one mode for each open template.
 */
#include "html/bounds/insertion_modes.hpp"

#include <array>

#include "html/bounds/tag_sets.hpp"

namespace wordmere::article::detail::bounds {

namespace {

// Start tags that need no more than an open p closed and themselves pushed. Others that close a p,
// such as the headings and li, have branches of their own in start_in_body.
constexpr std::array kClosesP = {
    GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE,  GUMBO_TAG_ASIDE,      GUMBO_TAG_BLOCKQUOTE,
    GUMBO_TAG_CENTER,  GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,        GUMBO_TAG_DIV,
    GUMBO_TAG_DL,      GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
    GUMBO_TAG_FOOTER,  GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,     GUMBO_TAG_MENU,
    GUMBO_TAG_NAV,     GUMBO_TAG_OL,       GUMBO_TAG_P,          GUMBO_TAG_SECTION,
    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,       GUMBO_TAG_MAIN};

// End tags that close their element where it is in normal scope and are dropped otherwise. Those
// of p, li, form and the headings are absent because their scope or their steps differ.
constexpr std::array kBlockEnd = {
    GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,    GUMBO_TAG_BLOCKQUOTE,
    GUMBO_TAG_BUTTON,  GUMBO_TAG_CENTER,  GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,
    GUMBO_TAG_DIV,     GUMBO_TAG_DL,      GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION,
    GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER,  GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,
    GUMBO_TAG_LISTING, GUMBO_TAG_MENU,    GUMBO_TAG_NAV,      GUMBO_TAG_OL,
    GUMBO_TAG_PRE,     GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY,  GUMBO_TAG_UL,
    GUMBO_TAG_MAIN};

constexpr std::array kHeadings = {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3,
                                  GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6};

// Elements that go on the formatting list as well as on the stack, so that they can be reopened
// after a block cuts them off. The tags a and nobr are listed too, but first have to deal with an
// earlier one of their kind.
constexpr std::array kFormattingTags = {
    GUMBO_TAG_B, GUMBO_TAG_BIG,   GUMBO_TAG_CODE,   GUMBO_TAG_EM,     GUMBO_TAG_FONT, GUMBO_TAG_I,
    GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT,   GUMBO_TAG_U};

// Start tags that mean nothing outside their own context: a td straight in a div opens no element.
constexpr std::array kIgnoredInBody = {GUMBO_TAG_CAPTION, GUMBO_TAG_COL,   GUMBO_TAG_COLGROUP,
                                       GUMBO_TAG_FRAME,   GUMBO_TAG_HEAD,  GUMBO_TAG_TBODY,
                                       GUMBO_TAG_TD,      GUMBO_TAG_TFOOT, GUMBO_TAG_TH,
                                       GUMBO_TAG_THEAD,   GUMBO_TAG_TR};

constexpr std::array kTableSections = {GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD};

// Start tags that end an open caption or cell, after which the mode around it reads them.
constexpr std::array kCellOrSection = {GUMBO_TAG_CAPTION, GUMBO_TAG_COL,   GUMBO_TAG_COLGROUP,
                                       GUMBO_TAG_TBODY,   GUMBO_TAG_TD,    GUMBO_TAG_TFOOT,
                                       GUMBO_TAG_TH,      GUMBO_TAG_THEAD, GUMBO_TAG_TR};

}  // namespace

// Text opens no element itself but can change the tree, since formatting elements cut off earlier
// are reopened before it.
void InsertionModes::characters(bool non_space) {
    text_in(mode_, non_space);
}

StartTagRead InsertionModes::start_tag(const Tag& t) {
    // Both results are reset here and not in start_in, which calls itself: what a nested call sets
    // must last until this method returns it.
    refused_ = false;
    raw_text_.reset();
    start_in(mode_, t);
    return {refused_, raw_text_};
}

bool InsertionModes::end_tag(const Tag& t) {
    refused_ = false;
    if (mode_ == Mode::text) {
        // Only the raw text element's own end tag gets here.
        tree_.pop();
        // raw() saved this mode before it switched to text. Nothing else opens inside raw text, so
        // the mode still fits the stack and reset_mode is not needed.
        mode_ = original_mode_;
        return true;
    }
    end_in(mode_, t);
    return !refused_;
}

// ---- text ----

void InsertionModes::text_in(Mode mode, bool non_space) {
    switch (mode) {
        case Mode::body:
        case Mode::caption:
        case Mode::cell:
        case Mode::in_template:
            // Where a p with an open b inside it has ended, the text after it belongs in a new b,
            // which is opened here.
            tree_.reconstruct();
            return;
        case Mode::table:
        case Mode::table_body:
        case Mode::row:
            // Foster parented where it is more than white space.
            if (non_space) tree_.reconstruct();
            return;
        case Mode::column_group:
            // White space leaves the column group open. Other text ends it and is then read by the
            // rules of the table.
            if (non_space && tree_.current_is(GUMBO_TAG_COLGROUP)) {
                tree_.pop();
                mode_ = Mode::table;
                text_in(Mode::table, non_space);
            }
            return;
        case Mode::select:
        case Mode::select_in_table:
        case Mode::text:
            return;
    }
}

// ---- start tags ----

// The elements a start tag may open beyond those it closes first, at most.
std::size_t InsertionModes::opening(const Tag& t, Mode mode) const {
    // Void elements are never left on the stack, so they need no room.
    if (in(t.tag, kVoidTags) || in(t.tag, kHeadVoid)) return 0;
    switch (mode) {
        case Mode::table:
        case Mode::table_body:
        case Mode::row:
            // A td straight in a table opens tbody, tr and itself, hence 3; a tr opens tbody and
            // itself, hence 2. These are upper bounds: in a row, a td pushes only itself.
            if (t.tag == GUMBO_TAG_TD || t.tag == GUMBO_TAG_TH) return 3;
            if (t.tag == GUMBO_TAG_TR || t.tag == GUMBO_TAG_COL) return 2;
            return 1;
        case Mode::in_template:
            return 3;
        default:
            return 1;
    }
}

void InsertionModes::start_in(Mode mode, const Tag& t) {
    // Asked before this call changes anything. A tag handed on to start_in is checked again, with
    // the bound for its new mode and the stack as it then stands.
    if (!tree_.room_for(opening(t, mode))) {
        refused_ = true;
        return;
    }
    switch (mode) {
        case Mode::body:
        case Mode::text:
            start_in_body(t);
            return;
        case Mode::table:
            start_in_table(t);
            return;
        case Mode::caption:
            if (in(t.tag, kCellOrSection)) {
                // Without a caption in table scope the tag is dropped. Otherwise the caption
                // closes and the table reads the tag: a tr after an unclosed caption then gets its
                // tbody and opens a row.
                if (!tree_.in_scope(GUMBO_TAG_CAPTION, Scope::table)) return;
                close_caption();
                start_in(mode_, t);
                return;
            }
            start_in_body(t);
            return;
        case Mode::column_group:
            if (t.tag == GUMBO_TAG_COL) return;  // void
            if (t.tag == GUMBO_TAG_TEMPLATE) {
                start_in_body(t);
                return;
            }
            // A col straight in a template sets this mode with the template on top and no
            // colgroup. There is then nothing to close, and the tag is dropped.
            if (!tree_.current_is(GUMBO_TAG_COLGROUP)) return;
            tree_.pop();
            mode_ = Mode::table;
            start_in(mode_, t);
            return;
        case Mode::table_body:
            if (t.tag == GUMBO_TAG_TR) {
                clear_to_table_body();
                tree_.push(GUMBO_TAG_TR);
                mode_ = Mode::row;
                return;
            }
            if (t.tag == GUMBO_TAG_TD || t.tag == GUMBO_TAG_TH) {
                clear_to_table_body();
                // A cell without a row gets one here. The row mode then reads the same tag and
                // opens the cell in it.
                tree_.push(GUMBO_TAG_TR);
                mode_ = Mode::row;
                start_in(mode_, t);
                return;
            }
            if (t.tag == GUMBO_TAG_CAPTION || t.tag == GUMBO_TAG_COL ||
                t.tag == GUMBO_TAG_COLGROUP || in(t.tag, kTableSections)) {
                // Stopping on false matters: nothing has changed then, so handing the tag on would
                // come back to this same branch without end.
                if (!close_table_section()) return;
                start_in(mode_, t);
                return;
            }
            start_in_table(t);
            return;
        case Mode::row:
            if (t.tag == GUMBO_TAG_TD || t.tag == GUMBO_TAG_TH) {
                tree_.clear_back_to({GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE});
                tree_.push(t.tag);
                mode_ = Mode::cell;
                // Keeps formatting elements opened before the cell from being reopened inside it.
                // close_cell and the cell's own end tag clear the list back to this marker.
                tree_.add_marker();
                return;
            }
            if (t.tag == GUMBO_TAG_CAPTION || t.tag == GUMBO_TAG_COL ||
                t.tag == GUMBO_TAG_COLGROUP || in(t.tag, kTableSections) || t.tag == GUMBO_TAG_TR) {
                // Leaves the row for table_body, which reads the tag next. A tr opens a new row
                // there, while a tbody closes the section too and is opened by the table. False
                // means that no row is in table scope, and the tag is dropped.
                if (!close_row()) return;
                start_in(mode_, t);
                return;
            }
            start_in_table(t);
            return;
        case Mode::cell:
            if (in(t.tag, kCellOrSection)) {
                // Either kind of cell will do, since close_cell pops to whichever of td and th
                // comes first.
                if (!tree_.in_scope(GUMBO_TAG_TD, Scope::table) &&
                    !tree_.in_scope(GUMBO_TAG_TH, Scope::table))
                    return;
                close_cell();
                start_in(mode_, t);
                return;
            }
            start_in_body(t);
            return;
        case Mode::select:
        case Mode::select_in_table:
            if (mode == Mode::select_in_table &&
                (t.tag == GUMBO_TAG_CAPTION || t.tag == GUMBO_TAG_TABLE ||
                 in(t.tag, kTableSections) || t.tag == GUMBO_TAG_TR || t.tag == GUMBO_TAG_TD ||
                 t.tag == GUMBO_TAG_TH)) {
                // A part of the table ends the select. The mode is then found anew from the stack,
                // and the tag is read there: a td after a select left open in a cell closes that
                // cell and opens the next.
                tree_.pop_until(GUMBO_TAG_SELECT);
                reset_mode();
                start_in(mode_, t);
                return;
            }
            start_in_select(t);
            return;
        case Mode::in_template:
            start_in_template(t);
            return;
    }
}

void InsertionModes::start_in_template(const Tag& t) {
    // These tags are read by the rules of the body and leave the template's own mode undecided, so
    // a script may come before a tr without making the template hold body content.
    if (t.tag == GUMBO_TAG_BASE || t.tag == GUMBO_TAG_BASEFONT || t.tag == GUMBO_TAG_BGSOUND ||
        t.tag == GUMBO_TAG_LINK || t.tag == GUMBO_TAG_META || t.tag == GUMBO_TAG_NOFRAMES ||
        t.tag == GUMBO_TAG_SCRIPT || t.tag == GUMBO_TAG_STYLE || t.tag == GUMBO_TAG_TEMPLATE ||
        t.tag == GUMBO_TAG_TITLE) {
        start_in_body(t);
        return;
    }
    // The first other start tag decides what the template holds. A tr makes it a table body, and
    // the tag handed on below opens the row; a tag with no part in a table, such as div, makes it
    // a body.
    Mode next = Mode::body;
    if (t.tag == GUMBO_TAG_CAPTION || t.tag == GUMBO_TAG_COLGROUP || in(t.tag, kTableSections)) {
        next = Mode::table;
    } else if (t.tag == GUMBO_TAG_COL) {
        next = Mode::column_group;
    } else if (t.tag == GUMBO_TAG_TR) {
        next = Mode::table_body;
    } else if (t.tag == GUMBO_TAG_TD || t.tag == GUMBO_TAG_TH) {
        next = Mode::row;
    }
    // Recorded as well as set in mode_: when an element inside the template closes, reset_mode
    // takes the template's mode from this entry.
    if (!template_modes_.empty()) template_modes_.back() = next;
    mode_ = next;
    start_in(mode_, t);
}

void InsertionModes::start_in_select(const Tag& t) {
    switch (t.tag) {
        case GUMBO_TAG_OPTION:
            // Options do not nest, so a new one ends the one before it.
            if (tree_.current_is(GUMBO_TAG_OPTION)) tree_.pop();
            tree_.push(t.tag);
            return;
        case GUMBO_TAG_OPTGROUP:
            // The option goes first because it stands above its optgroup; in the other order the
            // optgroup would not be on top and would stay open.
            if (tree_.current_is(GUMBO_TAG_OPTION)) tree_.pop();
            if (tree_.current_is(GUMBO_TAG_OPTGROUP)) tree_.pop();
            tree_.push(t.tag);
            return;
        case GUMBO_TAG_SELECT:
            // A select start tag inside a select acts as its end tag: it closes the open one and
            // opens none.
            if (tree_.in_scope(GUMBO_TAG_SELECT, Scope::select)) {
                tree_.pop_until(GUMBO_TAG_SELECT);
                reset_mode();
            }
            return;
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_TEXTAREA:
            if (!tree_.in_scope(GUMBO_TAG_SELECT, Scope::select)) return;
            // Form controls cannot stand in a select, so it closes and the mode around it reads
            // the tag. A textarea then turns to raw text there, with that outer mode saved as the
            // one to return to.
            tree_.pop_until(GUMBO_TAG_SELECT);
            reset_mode();
            start_in(mode_, t);
            return;
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_TEMPLATE:
            start_in_body(t);
            return;
        // Other start tags are dropped inside a select, so they leave nothing on the stack.
        default:
            return;
    }
}

void InsertionModes::start_in_table(const Tag& t) {
    switch (t.tag) {
        case GUMBO_TAG_CAPTION:
            tree_.clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
            // Keeps formatting from around the table out of the caption; close_caption clears the
            // list back to this marker.
            tree_.add_marker();
            tree_.push(t.tag);
            mode_ = Mode::caption;
            return;
        case GUMBO_TAG_COLGROUP:
            tree_.clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
            tree_.push(t.tag);
            mode_ = Mode::column_group;
            return;
        case GUMBO_TAG_COL:
            tree_.clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
            // The column group that a bare col implies. The col itself is void, so handing it on
            // only leaves the group open for the next one.
            tree_.push(GUMBO_TAG_COLGROUP);
            mode_ = Mode::column_group;
            start_in(mode_, t);
            return;
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_THEAD:
            tree_.clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
            tree_.push(t.tag);
            mode_ = Mode::table_body;
            return;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_TR:
            tree_.clear_back_to({GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE});
            // The section that a bare row or cell implies. For a td, table_body then adds the tr
            // and row adds the td, which makes the three elements that opening() allows for.
            tree_.push(GUMBO_TAG_TBODY);
            mode_ = Mode::table_body;
            start_in(mode_, t);
            return;
        case GUMBO_TAG_TABLE:
            if (!tree_.in_scope(GUMBO_TAG_TABLE, Scope::table)) return;
            // A table straight inside a table, not in a cell, ends the outer one. The new table is
            // then read by the mode around it and opens as a sibling.
            tree_.pop_until(GUMBO_TAG_TABLE);
            reset_mode();
            start_in(mode_, t);
            return;
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_TEMPLATE:
            start_in_body(t);
            return;
        case GUMBO_TAG_INPUT:
            // A hidden input may stay in the table as it is; any other goes on to the rules of the
            // body below.
            if (t.hidden_input) return;  // void
            break;
        case GUMBO_TAG_FORM:
            if (form_open_ || tree_.in_stack(GUMBO_TAG_TEMPLATE)) return;
            form_open_ = true;
            // The form counts as open but holds nothing, so it is popped at once. A later form end
            // tag finds that its id is off the stack, clears form_open_ and closes no element.
            form_id_ = tree_.push(t.tag);
            tree_.pop();
            return;
        default:
            break;
    }
    // Foster parented, by the rules of the body.
    start_in_body(t);
}

// Opens an element whose content is text up to its own end tag. mode_ has to be saved before it is
// overwritten, or end_tag would go back to the text mode itself.
void InsertionModes::raw(const Tag& t, TextState text) {
    tree_.push(t.tag);
    raw_text_ = RawText{text, t.tag};
    original_mode_ = mode_;
    mode_ = Mode::text;
}

void InsertionModes::start_in_body(const Tag& t) {
    GumboTag tag = t.tag;
    if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_FRAMESET ||
        in(tag, kIgnoredInBody))
        return;
    if (in(tag, kHeadVoid)) return;  // opened and closed at once
    switch (tag) {
        case GUMBO_TAG_TITLE:
            raw(t, TextState::rcdata);
            return;
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_STYLE:
            raw(t, TextState::rawtext);
            return;
        case GUMBO_TAG_SCRIPT:
            raw(t, TextState::script);
            return;
        case GUMBO_TAG_TEMPLATE:
            // Three things are set up together: the element, a marker that shuts outer formatting
            // out, and an entry in template_modes_. end_template takes all three down again.
            tree_.push(tag);
            tree_.add_marker();
            mode_ = Mode::in_template;
            template_modes_.push_back(Mode::in_template);
            return;
        default:
            break;
    }
    if (in(tag, kClosesP)) {
        tree_.close_p();
        tree_.push(tag);
        return;
    }
    if (in(tag, kHeadings)) {
        tree_.close_p();
        // Only a heading on top of the stack is closed, so an h2 right after an open h1 becomes
        // its sibling; with a span open in the h1, the h2 is nested instead.
        if (in(tree_.current(), kHeadings)) tree_.pop();
        tree_.push(tag);
        return;
    }
    switch (tag) {
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_LISTING:
            tree_.close_p();
            tree_.push(tag);
            return;
        case GUMBO_TAG_FORM:
            // Forms do not nest: a second start tag is dropped while one is open. Inside a
            // template that rule is lifted, and form_open_ is left alone below.
            if (form_open_ && !tree_.in_stack(GUMBO_TAG_TEMPLATE)) return;
            tree_.close_p();
            form_id_ = tree_.push(tag);
            if (!tree_.in_stack(GUMBO_TAG_TEMPLATE)) form_open_ = true;
            return;
        case GUMBO_TAG_LI:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT:
            // The earlier item closes first, taking what is open inside it along; a p that stands
            // open around no item is left to close_p.
            close_list_item(tag == GUMBO_TAG_LI);
            tree_.close_p();
            tree_.push(tag);
            return;
        case GUMBO_TAG_PLAINTEXT:
            tree_.close_p();
            tree_.push(tag);
            // mode_ stays as it is, because plaintext has no end tag that could bring the old mode
            // back.
            raw_text_ = RawText{TextState::plaintext, tag};
            return;
        case GUMBO_TAG_BUTTON:
            if (tree_.in_scope(GUMBO_TAG_BUTTON, Scope::normal)) {
                // Each pass closes one button in scope and reads the tag again, until none is left
                // and the new button opens below.
                tree_.implicitly_close(GUMBO_TAG_BUTTON);
                start_in(mode_, t);
                return;
            }
            tree_.reconstruct();
            tree_.push(tag);
            return;
        case GUMBO_TAG_A:
            if (tree_.listed_after_marker(GUMBO_TAG_A)) {
                // The adoption agency can add copies of elements to the tree, so it needs room of
                // its own beyond what start_in asked for.
                if (!tree_.room_to_adopt()) {
                    refused_ = true;
                    return;
                }
                tree_.adoption_agency(GUMBO_TAG_A);
                // The adoption agency can leave the old link on the formatting list. Still listed,
                // it would be reopened by reconstruct and end up around the new one.
                tree_.forget_listed(GUMBO_TAG_A);
            }
            tree_.reconstruct();
            tree_.add_formatting(tree_.push(tag), tag, t.attrs);
            return;
        case GUMBO_TAG_NOBR:
            tree_.reconstruct();
            // Looks at the stack, where the branch for a looks at the formatting list. That is why
            // formatting is reopened first, and again after the adoption agency has closed some of
            // it.
            if (tree_.in_scope(GUMBO_TAG_NOBR, Scope::normal)) {
                if (!tree_.room_to_adopt()) {
                    refused_ = true;
                    return;
                }
                tree_.adoption_agency(GUMBO_TAG_NOBR);
                tree_.reconstruct();
            }
            tree_.add_formatting(tree_.push(tag), tag, t.attrs);
            return;
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_MARQUEE:
        case GUMBO_TAG_OBJECT:
            tree_.reconstruct();
            tree_.push(tag);
            // The end tag of the same element clears the list back to this marker.
            tree_.add_marker();
            return;
        case GUMBO_TAG_TABLE:
            tree_.close_p();
            tree_.push(tag);
            mode_ = Mode::table;
            return;
        case GUMBO_TAG_HR:
            tree_.close_p();
            return;
        // Void, but unlike the void tags further down they do not reopen formatting elements.
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
            return;
        case GUMBO_TAG_TEXTAREA:
            raw(t, TextState::rcdata);
            return;
        case GUMBO_TAG_XMP:
            tree_.close_p();
            tree_.reconstruct();
            raw(t, TextState::rawtext);
            return;
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
            raw(t, TextState::rawtext);
            return;
        case GUMBO_TAG_SELECT:
            tree_.reconstruct();
            tree_.push(tag);
            // mode_ still names the surroundings, since a cell or caption passes the tag to
            // start_in_body without changing it. In a cell the select gets select_in_table, so
            // that a following tr can end it.
            mode_ = (mode_ == Mode::table || mode_ == Mode::caption || mode_ == Mode::table_body ||
                     mode_ == Mode::row || mode_ == Mode::cell)
                        ? Mode::select_in_table
                        : Mode::select;
            return;
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
            if (tree_.current_is(GUMBO_TAG_OPTION)) tree_.pop();
            tree_.reconstruct();
            tree_.push(tag);
            return;
        case GUMBO_TAG_RP:
        case GUMBO_TAG_RT:
            // Inside ruby an rt or rp left open ends here, so the new one stands beside it and not
            // in it.
            if (tree_.in_scope(GUMBO_TAG_RUBY, Scope::normal)) tree_.generate_implied();
            tree_.push(tag);
            return;
        default:
            break;
    }
    if (in(tag, kFormattingTags)) {
        tree_.reconstruct();
        tree_.add_formatting(tree_.push(tag), tag, t.attrs);
        return;
    }
    if (in(tag, kVoidTags)) {
        // Nothing is pushed, but the void element still belongs inside the formatting elements
        // that are reopened for it.
        tree_.reconstruct();
        return;
    }
    tree_.reconstruct();
    tree_.push(tag);
}

// Closes the nearest open item of the same kind, li or else dd and dt. Special elements stop the
// search, so an li in a nested ul leaves the outer li open, while address, div and p are looked
// through: an li after an unclosed div still ends the item around that div.
void InsertionModes::close_list_item(bool li) {
    auto open = tree_.open_elements();
    for (std::size_t i = open.size(); i-- > 0;) {
        GumboTag tag = open[i].tag;
        bool item = li ? tag == GUMBO_TAG_LI : (tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT);
        if (item) {
            tree_.implicitly_close(tag);
            return;
        }
        if (is_special(tag) &&
            !(tag == GUMBO_TAG_ADDRESS || tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_P))
            return;
    }
}

void InsertionModes::close_caption() {
    // Expects a caption in table scope, which the callers check. The list is cleared last and
    // drops formatting left open in the caption, so that it is not reopened in the table.
    tree_.generate_implied();
    tree_.pop_until(GUMBO_TAG_CAPTION);
    tree_.clear_to_marker();
    mode_ = Mode::table;
}

// The stack cleared back to a table body context: a section or a template on top.
void InsertionModes::clear_to_table_body() {
    tree_.clear_back_to({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TEMPLATE});
}

// Leaves the open table section, known to be in table scope, for the table.
void InsertionModes::leave_table_section() {
    clear_to_table_body();
    // Takes the section itself, as the line above removed what stood over it. With no section in
    // scope a template could be on top and would be popped instead, hence the check that callers
    // make first.
    tree_.pop();
    mode_ = Mode::table;
}

// As above; false, changing nothing, where no section is in table scope.
bool InsertionModes::close_table_section() {
    if (!tree_.in_scope(GUMBO_TAG_TBODY, Scope::table) &&
        !tree_.in_scope(GUMBO_TAG_THEAD, Scope::table) &&
        !tree_.in_scope(GUMBO_TAG_TFOOT, Scope::table))
        return false;
    leave_table_section();
    return true;
}

bool InsertionModes::close_row() {
    // Checked before anything is cleared, so false leaves both stack and mode as they were.
    // Callers hand the tag on only after true.
    if (!tree_.in_scope(GUMBO_TAG_TR, Scope::table)) return false;
    tree_.clear_back_to({GUMBO_TAG_TR, GUMBO_TAG_TEMPLATE});
    tree_.pop();
    mode_ = Mode::table_body;
    return true;
}

void InsertionModes::close_cell() {
    tree_.generate_implied();
    // The kind of cell does not matter here, so a stray mix of td and th cannot keep it open.
    // Callers have made sure that one of them is in table scope.
    tree_.pop_until_one_of({GUMBO_TAG_TD, GUMBO_TAG_TH});
    tree_.clear_to_marker();
    mode_ = Mode::row;
}

// As the parser does it: by tag alone.
void InsertionModes::reset_mode() {
    // Walks from the innermost element outwards and stops at the first that decides a mode. Must
    // run after the closing pops, since it sees only what is still open.
    auto open = tree_.open_elements();
    for (std::size_t i = open.size(); i-- > 0;) {
        bool last = i == 0;
        switch (open[i].tag) {
            case GUMBO_TAG_SELECT:
                mode_ = Mode::select;
                // Looks outwards from the select for a table, but not past a template and not at
                // the root: with the select at index 3 it checks 2 and 1.
                for (std::size_t j = i; j-- > 1;) {
                    if (open[j].tag == GUMBO_TAG_TEMPLATE) break;
                    if (open[j].tag == GUMBO_TAG_TABLE) {
                        mode_ = Mode::select_in_table;
                        break;
                    }
                }
                return;
            case GUMBO_TAG_TD:
            case GUMBO_TAG_TH:
                // A cell at the bottom of the stack has no row around it to return to, so it falls
                // through to the body mode.
                if (!last) {
                    mode_ = Mode::cell;
                    return;
                }
                break;
            case GUMBO_TAG_TR:
                mode_ = Mode::row;
                return;
            case GUMBO_TAG_TBODY:
            case GUMBO_TAG_THEAD:
            case GUMBO_TAG_TFOOT:
                mode_ = Mode::table_body;
                return;
            case GUMBO_TAG_CAPTION:
                mode_ = Mode::caption;
                return;
            case GUMBO_TAG_COLGROUP:
                mode_ = Mode::column_group;
                return;
            case GUMBO_TAG_TABLE:
                mode_ = Mode::table;
                return;
            case GUMBO_TAG_TEMPLATE:
                // The innermost template's entry, as start_in_template last set it.
                mode_ = template_modes_.empty() ? Mode::in_template : template_modes_.back();
                return;
            default:
                break;
        }
        if (last) {
            mode_ = Mode::body;
            return;
        }
    }
    mode_ = Mode::body;
}

// ---- end tags ----

void InsertionModes::adopt_or_refuse(GumboTag subject) {
    // Refusing comes before any change to the tree, and end_tag then returns false to its caller.
    if (!tree_.room_to_adopt()) {
        refused_ = true;
        return;
    }
    tree_.adoption_agency(subject);
}

void InsertionModes::end_template() {
    if (!tree_.in_stack(GUMBO_TAG_TEMPLATE)) return;
    tree_.generate_implied();
    tree_.pop_until(GUMBO_TAG_TEMPLATE);
    tree_.clear_to_marker();
    // Has to come before reset_mode: if this template stands inside another, reset_mode must find
    // the outer one's entry on top.
    if (!template_modes_.empty()) template_modes_.pop_back();
    reset_mode();
}

void InsertionModes::end_in(Mode mode, const Tag& t) {
    GumboTag tag = t.tag;
    // Handled ahead of the switch because it works alike in these modes, even where other end tags
    // are ignored.
    if (tag == GUMBO_TAG_TEMPLATE) {
        end_template();
        return;
    }
    switch (mode) {
        case Mode::body:
        case Mode::text:
            end_in_body(t);
            return;
        case Mode::in_template:
            return;
        case Mode::table:
            end_in_table(t);
            return;
        case Mode::caption:
            if (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_TABLE) {
                if (!tree_.in_scope(GUMBO_TAG_CAPTION, Scope::table)) return;
                close_caption();
                // The end of the table closes the caption first and is then read again by the
                // table. The caption's own end tag is used up by close_caption.
                if (tag == GUMBO_TAG_TABLE) end_in(mode_, t);
                return;
            }
            if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP ||
                tag == GUMBO_TAG_HTML || in(tag, kTableSections) || tag == GUMBO_TAG_TD ||
                tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR)
                return;
            end_in_body(t);
            return;
        case Mode::column_group:
            if (tag == GUMBO_TAG_COLGROUP) {
                if (tree_.current_is(GUMBO_TAG_COLGROUP)) {
                    tree_.pop();
                    mode_ = Mode::table;
                }
                return;
            }
            if (tag == GUMBO_TAG_COL) return;
            // Without a colgroup on top, as in a template that began with a col, the tag is
            // dropped.
            if (!tree_.current_is(GUMBO_TAG_COLGROUP)) return;
            tree_.pop();
            mode_ = Mode::table;
            end_in(mode_, t);
            return;
        case Mode::table_body:
            if (in(tag, kTableSections)) {
                // The section named must itself be open: a tbody end tag inside a thead changes
                // nothing.
                if (tree_.in_scope(tag, Scope::table)) leave_table_section();
                return;
            }
            if (tag == GUMBO_TAG_TABLE) {
                if (close_table_section()) end_in(mode_, t);
                return;
            }
            if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
                tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_TD ||
                tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR)
                return;
            end_in_table(t);
            return;
        case Mode::row:
            if (tag == GUMBO_TAG_TR) {
                close_row();
                return;
            }
            if (tag == GUMBO_TAG_TABLE) {
                if (close_row()) end_in(mode_, t);
                return;
            }
            if (in(tag, kTableSections)) {
                // Checked before the row is closed, so the end tag of a section that is not open
                // leaves the row alone. Otherwise table_body reads the tag next and closes the
                // section.
                if (!tree_.in_scope(tag, Scope::table)) return;
                if (close_row()) end_in(mode_, t);
                return;
            }
            if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
                tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_TD ||
                tag == GUMBO_TAG_TH)
                return;
            end_in_table(t);
            return;
        case Mode::cell:
            if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
                // A th end tag in a td is dropped, since only the cell's own tag counts here.
                if (!tree_.in_scope(tag, Scope::table)) return;
                tree_.generate_implied();
                tree_.pop_until(tag);
                tree_.clear_to_marker();
                mode_ = Mode::row;
                return;
            }
            if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
                tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML)
                return;
            if (tag == GUMBO_TAG_TABLE || in(tag, kTableSections) || tag == GUMBO_TAG_TR) {
                // The element named must be open around the cell. A table end tag then climbs one
                // level a call: the cell closes here, the row in row mode, the section in
                // table_body, and the table in end_in_table.
                if (!tree_.in_scope(tag, Scope::table)) return;
                close_cell();
                end_in(mode_, t);
                return;
            }
            end_in_body(t);
            return;
        case Mode::select:
        case Mode::select_in_table:
            if (mode == Mode::select_in_table &&
                (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_TABLE || in(tag, kTableSections) ||
                 tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)) {
                // Unlike the start tags, an end tag ends the select only if its element is open
                // around it; a stray tr end tag leaves the select open.
                if (!tree_.in_scope(tag, Scope::table)) return;
                tree_.pop_until(GUMBO_TAG_SELECT);
                reset_mode();
                end_in(mode_, t);
                return;
            }
            if (tag == GUMBO_TAG_OPTGROUP) {
                auto open = tree_.open_elements();
                // The end of an optgroup also ends an option directly inside it. The size test
                // keeps the look at the element below the top within bounds; an option that is not
                // in an optgroup stays open.
                if (tree_.current_is(GUMBO_TAG_OPTION) && open.size() > 2 &&
                    open[open.size() - 2].tag == GUMBO_TAG_OPTGROUP)
                    tree_.pop();
                if (tree_.current_is(GUMBO_TAG_OPTGROUP)) tree_.pop();
                return;
            }
            if (tag == GUMBO_TAG_OPTION) {
                if (tree_.current_is(GUMBO_TAG_OPTION)) tree_.pop();
                return;
            }
            if (tag == GUMBO_TAG_SELECT) {
                if (!tree_.in_scope(GUMBO_TAG_SELECT, Scope::select)) return;
                tree_.pop_until(GUMBO_TAG_SELECT);
                reset_mode();
            }
            return;
    }
}

void InsertionModes::end_in_table(const Tag& t) {
    GumboTag tag = t.tag;
    if (tag == GUMBO_TAG_TABLE) {
        if (!tree_.in_scope(GUMBO_TAG_TABLE, Scope::table)) return;
        tree_.pop_until(GUMBO_TAG_TABLE);
        // The table may have stood in a cell of another table or in a template, so the mode is
        // read from the stack and not assumed to be the body.
        reset_mode();
        return;
    }
    if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
        tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML || in(tag, kTableSections) ||
        tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TR)
        return;
    end_in_body(t);
}

void InsertionModes::end_in_body(const Tag& t) {
    GumboTag tag = t.tag;
    if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML) return;  // no body in a fragment
    if (in(tag, kBlockEnd)) {
        if (!tree_.in_scope(tag, Scope::normal)) return;
        tree_.implicitly_close(tag);
        return;
    }
    switch (tag) {
        case GUMBO_TAG_FORM: {
            // form_id_ counts only while form_open_ is set, and 0 stands for no form. The flag is
            // cleared even if the tag then closes nothing, so that another form can open.
            std::uint32_t form = form_open_ ? form_id_ : 0;
            form_open_ = false;
            if (form == 0) return;
            std::ptrdiff_t at = tree_.stack_index(form);
            if (at < 0 || !tree_.node_in_scope(static_cast<std::size_t>(at))) return;
            tree_.generate_implied();
            // The form stays in the tree around what is open inside it.
            tree_.remove_at(static_cast<std::size_t>(tree_.stack_index(form)), true);
            return;
        }
        case GUMBO_TAG_P:
            if (!tree_.in_scope(GUMBO_TAG_P, Scope::button)) {
                tree_.reconstruct();
                return;  // an empty p, opened and closed
            }
            tree_.implicitly_close(GUMBO_TAG_P);
            return;
        case GUMBO_TAG_LI:
            // Scope ends at a list, so an li end tag in a nested ul that has no item open does not
            // close the item around that list.
            if (!tree_.in_scope(GUMBO_TAG_LI, Scope::list_item)) return;
            tree_.implicitly_close(GUMBO_TAG_LI);
            return;
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT:
            if (!tree_.in_scope(tag, Scope::normal)) return;
            tree_.implicitly_close(tag);
            return;
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6: {
            bool any = false;
            // An end tag of one level closes a heading of another: an h2 end tag ends an open h1.
            for (GumboTag h : kHeadings)
                any = any || tree_.in_scope(h, Scope::normal);
            if (!any) return;
            tree_.generate_implied();
            // Pops up to and including the nearest heading, and never the root.
            while (tree_.open_elements().size() > 1) {
                bool heading = in(tree_.current(), kHeadings);
                tree_.pop();
                if (heading) return;
            }
            return;
        }
        case GUMBO_TAG_A:
        case GUMBO_TAG_NOBR:
            adopt_or_refuse(tag);
            return;
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_MARQUEE:
        case GUMBO_TAG_OBJECT:
            if (!tree_.in_scope(tag, Scope::table)) return;
            tree_.implicitly_close(tag);
            // Formatting left open inside the element is forgotten, so it is not reopened after
            // it.
            tree_.clear_to_marker();
            return;
        case GUMBO_TAG_BR:
            // A br end tag acts as a br start tag, which is void and only reopens formatting.
            tree_.reconstruct();
            return;
        default:
            break;
    }
    if (in(tag, kFormattingTags)) {
        adopt_or_refuse(tag);
        return;
    }
    // Any other end tag closes its element, unless a special element stands above it.
    auto open = tree_.open_elements();
    for (std::size_t i = open.size(); i-- > 0;) {
        if (open[i].tag == tag) {
            // The tag is excepted so that implied closing stops at the element itself. With five
            // elements open and the match at index 3, the loop then pops indexes 4 and 3 and
            // leaves three.
            tree_.generate_implied(tag);
            while (tree_.open_elements().size() > i)
                tree_.pop();
            return;
        }
        // Keeps a stray inline end tag from closing blocks: the end of a span is dropped while a
        // div is open inside it.
        if (is_special(open[i].tag)) return;
    }
}

}  // namespace wordmere::article::detail::bounds
