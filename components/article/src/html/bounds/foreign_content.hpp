#pragma once

// Foreign content, followed so that it can be taken out whole. The parser's tree building goes
// wrong around svg and math (inside tables and selects it aborts), and the policy keeps nothing of
// them, so an svg or math element never reaches it: from its start tag to where it ends, the text
// is cut out, and the tree above goes on as if it had not been there. Where it ends follows the
// HTML rules for foreign content: its own end tag, a start tag that leaves foreign content, or an
// end tag of an element open around it; an integration point's content is read by the HTML rules
// (raw text included) as far as nesting goes. An article that ends inside loses the rest.

#include <cstdint>
#include <optional>
#include <vector>

#include "html/bounds/markup_tokens.hpp"
#include "html/bounds/parser_tree.hpp"

namespace wordmere::article::detail::bounds {

// Where a tag read while holding stands.
enum class Held : std::uint8_t {
    inside,       // it belongs to the held content
    ends_before,  // the content ended before it: the tree reads the tag
    ends_with,    // the content ends with it
};

struct HeldStartTag {
    Held held = Held::inside;
    // The text after the tag is read so, up to the element's end tag.
    std::optional<RawText> raw_text;
};

class ForeignContent {
  public:
    bool holding() const { return !held_.empty(); }
    // Where CDATA sections are read as such: inside foreign content only.
    bool reads_cdata() const { return !held_.empty() && held_.back().ns != Ns::html; }

    // An svg or math start tag outside held content: holding begins, unless the tag closes itself.
    void hold(const Tag& t);
    // A tag while holding; `tree` is what stands open around the held content.
    HeldStartTag start_tag(const Tag& t);
    Held end_tag(const Tag& t, const ParserTree& tree);

  private:
    enum class Ns : std::uint8_t { html, svg, math };

    // An element inside the held content: svg or math, what they hold, and the HTML elements
    // inside their integration points.
    struct Element {
        GumboTag tag;
        Ns ns;
        bool integration;  // HTML rules apply inside: foreignObject, desc, title, annotation-xml
        std::uint64_t name;
    };

    bool foreign_rules(const Tag& t) const;
    static bool text_point(const Element& e);
    void hold_element(const Element& e);

    std::vector<Element> held_;
};

}  // namespace wordmere::article::detail::bounds
