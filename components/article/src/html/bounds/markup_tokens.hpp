#pragma once

// The article's markup read as the HTML tokenizer reads it, one token at a time, each with the
// byte range it came from, so that the bounds can cut a tag out or shorten it and leave every
// other byte as it was. A token keeps only what the tree's building and the bounds read: of a tag,
// its name and the few attributes that change how the tree is built, read up to the attribute
// bound as the parser will read the bounded tag; of text, whether it is more than white space;
// and the numeric character references beyond Unicode, which the bounds rewrite.
//
// Comments, doctypes and the text of raw text elements never reach the tree. The tokenizer does
// not know which element is open: whoever reads a start tag says how the text after it is read.

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wordmere::article::detail::bounds {

// A range of the input's bytes.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// How the text after a start tag is read, up to the end tag of its element.
enum class TextState : std::uint8_t { data, rcdata, rawtext, script, plaintext };

struct RawText {
    TextState state;
    GumboTag element;  // whose end tag ends it (none for plaintext)
};

// A tag as the tree's building reads it.
struct Tag {
    bool end = false;
    bool self_closing = false;
    GumboTag tag = GUMBO_TAG_UNKNOWN;
    std::uint64_t name = 0;   // hash of the lower-case name: foreign end tags match by name
    std::uint64_t attrs = 0;  // hash of the attributes, in any order
    bool hidden_input = false;
    bool html_encoding = false;    // encoding="text/html" or "application/xhtml+xml"
    bool font_attributes = false;  // color, face or size: a font that leaves foreign content
};

struct Token {
    enum class Kind : std::uint8_t {
        characters,  // text the tree reads
        raw_text,    // the text of a raw text element, up to its end tag
        tag,
        end_of_input,
    };
    Kind kind = Kind::end_of_input;
    bool non_space = false;  // characters: more than white space
    Tag tag;
    ByteRange bytes;  // tag: from its "<" to after its ">"
    // tag: where its first attribute past the bound begins, or npos.
    std::size_t attributes_cut = std::string_view::npos;
    // Numeric character references beyond U+10FFFF, as the parser reads them (of a tag: in the
    // values of the attributes it keeps).
    std::vector<ByteRange> references;
};

class Tokenizer {
  public:
    explicit Tokenizer(std::string_view input) : in_(input) {}

    // The next token, valid until the next call. With `cdata`, "<![CDATA[" opens a CDATA section
    // (as it does in foreign content); without, a bogus comment.
    const Token& next(bool cdata);

    // The text after the start tag just read is read as `text`.
    void read_raw_text(RawText text) {
        state_ = text.state;
        raw_element_ = text.element;
    }

  private:
    bool data(bool cdata);
    bool markup(bool cdata);
    bool tag(std::size_t lt, bool end);
    void raw_text(bool references);
    void script_data();
    bool appropriate_end_tag(std::size_t lt) const;
    void end_raw_text(std::size_t lt);

    void bogus_comment(std::size_t from);
    void comment(std::size_t from);
    std::size_t numeric_reference(std::size_t at);
    void numeric_references(std::size_t begin, std::size_t end);

    char at(std::size_t p) const { return p < in_.size() ? in_[p] : '\0'; }
    void start(Token::Kind kind);

    std::string_view in_;
    std::size_t pos_ = 0;
    TextState state_ = TextState::data;
    GumboTag raw_element_ = GUMBO_TAG_LAST;
    Token token_;
};

}  // namespace wordmere::article::detail::bounds
