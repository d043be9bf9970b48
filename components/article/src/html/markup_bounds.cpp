// The policy of the bounds: the tokens of the article are read through a model of the parser's
// tree building (bounds/), and what the model refuses, what is foreign content and what passes
// the attribute bound is cut out of the text, as markup_bounds.hpp tells.

#include "html/markup_bounds.hpp"

#include <string>

#include "html/bounds/foreign_content.hpp"
#include "html/bounds/insertion_modes.hpp"
#include "html/bounds/markup_tokens.hpp"
#include "html/text.hpp"

namespace wordmere::article::detail {

namespace {

using bounds::ByteRange;
using bounds::ForeignContent;
using bounds::Held;
using bounds::InsertionModes;
using bounds::Token;
using bounds::Tokenizer;

// The input with the cuts and replacements made in it, copied only once the first is made.
class BoundedCopy {
  public:
    explicit BoundedCopy(std::string_view in) : in_(in) {}

    // Ranges come in the order of the text, none overlapping one before it.
    void replace(std::size_t begin, std::size_t end, std::string_view with) {
        if (!changed_) {
            out_.reserve(in_.size() + 64);
            changed_ = true;
        }
        out_.append(in_.substr(copied_, begin - copied_));
        // A "<" that was text before the cut would open a tag with the text after it ("<" +
        // "<b>" + "div>"), and the start of a character reference would read on into it ("&#" +
        // "<b>" + "99999999999;"): an empty comment keeps the two apart.
        if (with.empty() && joins_text_after(out_)) with = "<!---->";
        out_.append(with);
        copied_ = end;
    }

    void cut(std::size_t begin, std::size_t end) { replace(begin, end, ""); }

    BoundedMarkup finish(std::size_t deepest) {
        BoundedMarkup result;
        result.input = in_;
        result.deepest = deepest;
        if (changed_) {
            out_.append(in_.substr(copied_));
            result.storage = std::move(out_);
            result.changed = true;
        }
        return result;
    }

  private:
    // Whether text after a cut could continue what `out` ends in: a "<", or a character
    // reference not yet ended. Looks back no further than the longest reference name; a longer
    // run of letters and digits is kept apart too.
    static bool joins_text_after(std::string_view out) {
        if (out.empty()) return false;
        if (out.back() == '<') return true;
        constexpr std::size_t kLongestReference = 40;
        for (std::size_t i = out.size(), seen = 0; i-- > 0 && seen <= kLongestReference; ++seen) {
            char c = out[i];
            if (c == '&') return true;
            if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '#') return false;
        }
        return out.size() > kLongestReference;
    }

    std::string_view in_;
    std::string out_;
    std::size_t copied_ = 0;
    bool changed_ = false;
};

class Bounder {
  public:
    explicit Bounder(std::string_view in) : size_(in.size()), tokens_(in), copy_(in) {}

    BoundedMarkup run() {
        while (true) {
            const Token& token = tokens_.next(foreign_.reads_cdata());
            switch (token.kind) {
                case Token::Kind::characters:
                    // What lies inside foreign content goes with it, whatever else would change
                    // there.
                    if (foreign_.holding()) break;
                    write_references(token);
                    modes_.characters(token.non_space);
                    break;
                case Token::Kind::raw_text:
                    if (!foreign_.holding()) write_references(token);
                    break;
                case Token::Kind::tag:
                    tag(token);
                    break;
                case Token::Kind::end_of_input:
                    if (foreign_.holding()) release(size_);
                    return copy_.finish(modes_.tree().deepest());
            }
        }
    }

  private:
    // What becomes of a tag.
    enum class Outcome {
        read,     // by the tree, as it stands
        refused,  // by the tree: the tag is cut out
        held,     // inside foreign content, or cut out with it
    };

    void tag(const Token& token) {
        Outcome outcome = token.tag.end ? end_tag(token) : start_tag(token);
        if (outcome == Outcome::held) return;
        if (outcome == Outcome::refused) {
            copy_.cut(token.bytes.begin, token.bytes.end);
            return;
        }
        write_references(token);
        if (token.attributes_cut != std::string_view::npos) {
            copy_.replace(token.attributes_cut, token.bytes.end,
                          token.tag.self_closing ? "/>" : ">");
        }
    }

    Outcome start_tag(const Token& token) {
        const bounds::Tag& t = token.tag;
        if (foreign_.holding()) {
            bounds::HeldStartTag held = foreign_.start_tag(t);
            if (held.held != Held::ends_before) {
                if (held.raw_text) tokens_.read_raw_text(*held.raw_text);
                return Outcome::held;
            }
            release(token.bytes.begin);
        }
        if (t.tag == GUMBO_TAG_SVG || t.tag == GUMBO_TAG_MATH) {
            // A select ignores the tag and keeps what it holds; anywhere else the element and
            // everything in it go, before the tree sees any of it.
            if (modes_.in_select()) return Outcome::refused;
            held_from_ = token.bytes.begin;
            foreign_.hold(t);
            if (!foreign_.holding()) release(token.bytes.end);
            return Outcome::held;
        }
        bounds::StartTagRead read = modes_.start_tag(t);
        if (read.raw_text) tokens_.read_raw_text(*read.raw_text);
        return read.refused ? Outcome::refused : Outcome::read;
    }

    Outcome end_tag(const Token& token) {
        if (foreign_.holding()) {
            switch (foreign_.end_tag(token.tag, modes_.tree())) {
                case Held::inside:
                    return Outcome::held;
                case Held::ends_with:
                    release(token.bytes.end);
                    return Outcome::held;
                case Held::ends_before:
                    // The tag is the tree's own, and bounded as any other.
                    release(token.bytes.begin);
                    break;
            }
        }
        return modes_.end_tag(token.tag) ? Outcome::read : Outcome::refused;
    }

    // Cuts the held content out up to `end`: through the current tag when the tag belongs to it,
    // or up to its "<" when the tag ends the foreign content and the tree reads it as its own.
    void release(std::size_t end) { copy_.cut(held_from_, end); }

    // A numeric character reference beyond Unicode becomes U+FFFD, as the parser should read it.
    void write_references(const Token& token) {
        for (const ByteRange& reference : token.references)
            copy_.replace(reference.begin, reference.end, "&#xFFFD;");
    }

    std::size_t size_;
    Tokenizer tokens_;
    InsertionModes modes_;
    ForeignContent foreign_;
    std::size_t held_from_ = 0;  // where the held content begins
    BoundedCopy copy_;
};

}  // namespace

BoundedMarkup bound_article_markup(std::string_view html) {
    return Bounder(html).run();
}

}  // namespace wordmere::article::detail
