#pragma once

// The article's markup as the HTML parser may be given it in bounded time. The parser's tree
// building spends time in proportion to the number of open elements on every token it reads, and
// its duplicate-attribute check in proportion to the attributes of the element read so far, so
// one article of a few hundred kilobytes that nests its elements tens of thousands deep, or gives
// one element tens of thousands of attributes, would hold the reader for minutes.
//
// A linear pass in front of the parser follows the parser's own rules for which elements are open
// (implied ends, scopes, tables, formatting elements that are reopened) and bounds both: a start
// tag that would open more elements than the bound is dropped, its content staying where it is,
// and an element keeps only its first attributes. The same pass writes numeric character
// references beyond Unicode, which the parser reads as truncated values, as the U+FFFD that the
// HTML standard makes of them. The two bounds, and why they stand where they do, are in
// bounds/limits.hpp; the pieces of the pass are in bounds/, one concern a file: the tokenizer,
// the model of the parser's tree, its insertion modes and foreign content.
//
// It also takes out foreign content: an svg or math element, from its start tag to where the
// HTML rules for foreign content end it, with everything it holds. The parser's tree building
// goes wrong there (with a select or a table inside, it aborts the process), and the policy keeps
// nothing of svg and math, so no svg or math element ever reaches the parser; what follows is
// read as if the element had not been there. A "<" left just before a cut is kept apart from the
// text after it by an empty comment. Nothing else changes; an article within the bounds and
// without foreign content is passed on as it is.

#include <cstddef>
#include <string>
#include <string_view>

#include "html/bounds/limits.hpp"

namespace wordmere::article::detail {

struct BoundedMarkup {
    std::string_view input;
    std::string storage;
    bool changed = false;
    // The deepest an element of the parser's tree reaches, as counted: open ones, formatting ones
    // to be reopened, elements closed around open ones, and the closed content of open ones.
    std::size_t deepest = 0;

    std::string_view text() const { return changed ? std::string_view(storage) : input; }
};

// `html` is the article's text, valid UTF-8; the result borrows it.
BoundedMarkup bound_article_markup(std::string_view html);

}  // namespace wordmere::article::detail
