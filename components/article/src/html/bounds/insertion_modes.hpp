#pragma once

// The parser's insertion modes, as far as they open and close elements: what a start or an end
// tag, or text, does to the tree in the body, in tables, in selects and in templates, and which
// start tags make the tokenizer read the text after them as raw text. An article is parsed as a
// fragment in a div, so there is no head, no body element to open and no frameset.
//
// A tag is refused where it would open elements past the bound, or run the adoption agency with
// too little room to move what it moves; the bounds cut a refused tag out of the text.

#include <cstdint>
#include <optional>
#include <vector>

#include "html/bounds/markup_tokens.hpp"
#include "html/bounds/parser_tree.hpp"

namespace wordmere::article::detail::bounds {

// What the tree made of a start tag.
struct StartTagRead {
    bool refused = false;
    // The text after the tag is read so, up to the element's end tag.
    std::optional<RawText> raw_text;
};

class InsertionModes {
  public:
    const ParserTree& tree() const { return tree_; }

    // Where svg and math start tags are ignored.
    bool in_select() const { return mode_ == Mode::select || mode_ == Mode::select_in_table; }

    void characters(bool non_space);
    StartTagRead start_tag(const Tag& t);
    // False where the tag is refused.
    bool end_tag(const Tag& t);

  private:
    enum class Mode : std::uint8_t {
        body,
        text,  // inside a raw text element; its end tag returns to `original_mode_`
        table,
        caption,
        column_group,
        table_body,
        row,
        cell,
        select,
        select_in_table,
        in_template,
    };

    void text_in(Mode mode, bool non_space);
    std::size_t opening(const Tag& t, Mode mode) const;
    void start_in(Mode mode, const Tag& t);
    void start_in_body(const Tag& t);
    void start_in_table(const Tag& t);
    void start_in_select(const Tag& t);
    void start_in_template(const Tag& t);
    void raw(const Tag& t, TextState text);
    void adopt_or_refuse(GumboTag subject);
    void end_in(Mode mode, const Tag& t);
    void end_in_body(const Tag& t);
    void end_in_table(const Tag& t);
    void end_template();
    void reset_mode();

    void close_list_item(bool li);
    void close_caption();
    void clear_to_table_body();
    void leave_table_section();
    bool close_table_section();
    bool close_row();
    void close_cell();

    ParserTree tree_;
    Mode mode_ = Mode::body;
    Mode original_mode_ = Mode::body;
    std::vector<Mode> template_modes_;
    // The form element pointer.
    bool form_open_ = false;
    std::uint32_t form_id_ = 0;
    // Of the tag being read.
    bool refused_ = false;
    std::optional<RawText> raw_text_;
};

}  // namespace wordmere::article::detail::bounds
