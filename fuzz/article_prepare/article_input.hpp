#pragma once

// The framing of an article preparation input: the first byte's low bit selects MDX mode, the
// rest is the article's stored HTML. The links and resources are a fixed small set, so that link
// and media rewriting see both names they know and names they do not.

#include <span>
#include <string>
#include <string_view>

#include "wordmere/article/article_types.hpp"

namespace wordmere::fuzz {

struct ArticleInput {
    bool mdx = false;
    std::string_view html;
};

// Nothing to read in an empty input.
bool read_article_input(std::span<const unsigned char> bytes, ArticleInput& input);
std::string write_article_input(bool mdx, std::string_view html);

std::span<const article::EntryLink> article_links();
std::span<const article::ArticleResource> article_resources();

}  // namespace wordmere::fuzz
