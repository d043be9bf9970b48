#pragma once

// The body of a DSL entry from an article's stored HTML: known elements and classes become DSL
// tags (the DSL importer's whole vocabulary: its margins, colours and marks come back as the
// tags they were read from), links become ref and url tags, media that the resource archive
// holds become s tags, and all other text is DSL-escaped. The HTML is parsed as a fragment in a
// body element.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wordmere/exporter/dsl_text.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::exporter {

using model::AppError;
using model::Result;

// The body text: DSL markup with its own line feeds (block elements), not yet split into lines.
// Well-formed markup of common elements is read in one pass; anything else goes through the HTML
// parser, with the same result. "invalid_article_html" when the HTML cannot be parsed.
Result<std::string> convert_article_html(std::string_view html, const DslResourceTable& resources);

// The body lines of an entry from that text: split at line feeds (a CR before one dropped), each
// trimmed, empty ones left out; a blank body is the one line "[m1][/m]".
void append_dsl_body_lines(std::string& out, std::string_view body);

namespace detail {
// The two roads, for tests that hold them to each other: the one-pass reader (none when the HTML
// leaves what it reads) and the parser.
std::optional<std::string> convert_simple_html(std::string_view html,
                                               const DslResourceTable& resources);
Result<std::string> convert_parsed_html(std::string_view html, const DslResourceTable& resources);

// The classes read back as the tags they were written for, margins ("dsl-indent-N" as "mN")
// among them; a test holds them to the importer's vocabulary and the built-in stylesheet.
struct DslClassTag {
    std::string_view css_class;
    std::string_view tag;
};
std::span<const DslClassTag> dsl_class_tags();
}  // namespace detail

}  // namespace wordmere::exporter
