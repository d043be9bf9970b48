/*
 * Follows the nesting inside an svg or math element on a stack of its own, held_, and tells the
 * caller after each tag whether the held content goes on, ended before the tag or ends with it.
 * hold() starts the stack, start_tag() and end_tag() grow and shrink it, and an empty stack means
 * that nothing is held. start_tag() reads the top element, so it may be called only while holding.
 */
#include "html/bounds/foreign_content.hpp"

#include <array>

#include "html/bounds/limits.hpp"
#include "html/bounds/tag_sets.hpp"

namespace wordmere::article::detail::bounds {

namespace {

// Start tags that end foreign content (with a font that has color, face or size).
constexpr std::array kLeavesForeign = {
    GUMBO_TAG_B,      GUMBO_TAG_BIG,    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,  GUMBO_TAG_BR,
    GUMBO_TAG_CENTER, GUMBO_TAG_CODE,   GUMBO_TAG_DD,         GUMBO_TAG_DIV,   GUMBO_TAG_DL,
    GUMBO_TAG_DT,     GUMBO_TAG_EM,     GUMBO_TAG_EMBED,      GUMBO_TAG_H1,    GUMBO_TAG_H2,
    GUMBO_TAG_H3,     GUMBO_TAG_H4,     GUMBO_TAG_H5,         GUMBO_TAG_H6,    GUMBO_TAG_HEAD,
    GUMBO_TAG_HR,     GUMBO_TAG_I,      GUMBO_TAG_IMG,        GUMBO_TAG_LI,    GUMBO_TAG_LISTING,
    GUMBO_TAG_MENU,   GUMBO_TAG_META,   GUMBO_TAG_NOBR,       GUMBO_TAG_OL,    GUMBO_TAG_P,
    GUMBO_TAG_PRE,    GUMBO_TAG_RUBY,   GUMBO_TAG_S,          GUMBO_TAG_SMALL, GUMBO_TAG_SPAN,
    GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB,        GUMBO_TAG_SUP,   GUMBO_TAG_TABLE,
    GUMBO_TAG_TT,     GUMBO_TAG_U,      GUMBO_TAG_UL,         GUMBO_TAG_VAR};

}  // namespace

void ForeignContent::hold(const Tag& t) {
    held_.clear();
    if (!t.self_closing)
        held_.push_back({t.tag, t.tag == GUMBO_TAG_SVG ? Ns::svg : Ns::math, false, t.name});
}

// Whether the tag is read by the rules for foreign content, judged by the innermost held element
// alone. False sends start_tag() on to its HTML part.
bool ForeignContent::foreign_rules(const Tag& t) const {
    const Element& e = held_.back();
    if (e.ns == Ns::html || e.integration) return false;
    if (text_point(e) && t.tag != GUMBO_TAG_MGLYPH && t.tag != GUMBO_TAG_MALIGNMARK) return false;
    // An svg directly in annotation-xml goes to the HTML part, where it gets the svg namespace
    // instead of inheriting math.
    return !(e.ns == Ns::math && e.tag == GUMBO_TAG_ANNOTATION_XML && t.tag == GUMBO_TAG_SVG);
}

bool ForeignContent::text_point(const Element& e) {
    return e.ns == Ns::math &&
           (e.tag == GUMBO_TAG_MI || e.tag == GUMBO_TAG_MO || e.tag == GUMBO_TAG_MN ||
            e.tag == GUMBO_TAG_MS || e.tag == GUMBO_TAG_MTEXT);
}

void ForeignContent::hold_element(const Element& e) {
    // Deeper nesting is not followed: an end tag then closes an outer element of its name.
    if (held_.size() < kMaxOpenElements) held_.push_back(e);
}

HeldStartTag ForeignContent::start_tag(const Tag& t) {
    if (foreign_rules(t)) {
        bool leaves = in(t.tag, kLeavesForeign) || (t.tag == GUMBO_TAG_FONT && t.font_attributes);
        if (!leaves) {
            // A child takes its parent's namespace, whatever its own tag.
            Ns ns = held_.back().ns;
            bool integration = ns == Ns::svg
                                   ? (t.tag == GUMBO_TAG_FOREIGNOBJECT || t.tag == GUMBO_TAG_DESC ||
                                      t.tag == GUMBO_TAG_TITLE)
                                   : (t.tag == GUMBO_TAG_ANNOTATION_XML && t.html_encoding);
            if (!t.self_closing) hold_element({t.tag, ns, integration, t.name});
            return {};
        }
        // Drops foreign elements down to the nearest one that reads HTML. With svg, foreignObject,
        // svg and g held, a div drops g and the inner svg and is then held in foreignObject; with
        // only svg and g the stack empties and the tree gets the div.
        while (!held_.empty() && held_.back().ns != Ns::html && !held_.back().integration &&
               !text_point(held_.back()))
            held_.pop_back();
        if (held_.empty()) return {Held::ends_before, std::nullopt};
    }
    // By the HTML rules, inside an integration point.
    if (t.tag == GUMBO_TAG_SVG || t.tag == GUMBO_TAG_MATH) {
        if (!t.self_closing)
            hold_element({t.tag, t.tag == GUMBO_TAG_SVG ? Ns::svg : Ns::math, false, t.name});
        return {};
    }
    // Void elements have no end tag, so a held one would stay on top.
    if (in(t.tag, kVoidTags) || in(t.tag, kHeadVoid)) return {};
    HeldStartTag read;
    switch (t.tag) {
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_TEXTAREA:
            read.raw_text = RawText{TextState::rcdata, t.tag};
            break;
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_NOFRAMES:
            read.raw_text = RawText{TextState::rawtext, t.tag};
            break;
        case GUMBO_TAG_SCRIPT:
            read.raw_text = RawText{TextState::script, t.tag};
            break;
        case GUMBO_TAG_PLAINTEXT:
            read.raw_text = RawText{TextState::plaintext, t.tag};
            break;
        default:
            break;
    }
    hold_element({t.tag, Ns::html, false, t.name});
    return read;
}

Held ForeignContent::end_tag(const Tag& t, const ParserTree& tree) {
    // Compares names, since unknown tags share one tag value. With svg, g and path held, the end
    // of g leaves svg held; the end of svg empties the stack.
    for (std::size_t i = held_.size(); i-- > 0;) {
        if (held_[i].name != t.name) continue;
        held_.resize(i);
        return held_.empty() ? Held::ends_with : Held::inside;
    }
    // An element open around the foreign content: its end closes that content too.
    if (t.tag != GUMBO_TAG_UNKNOWN && tree.in_stack(t.tag)) {
        held_.clear();
        return Held::ends_before;
    }
    return Held::inside;
}

}  // namespace wordmere::article::detail::bounds
