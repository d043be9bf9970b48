#pragma once

// What an MDict article's HTML refers to and says, found by a light scan of its tags (the Core
// sanitises the HTML itself when it shows it): links to other entries and to web pages, the
// package resources it names, and its text for the search index.

#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/entry.hpp"

namespace wordmere::import_mdx {

struct ScannedHtml {
    std::vector<model::EntryLink> links;
    std::vector<std::string> resource_keys;
    std::string text;  // tags removed, character references decoded, white space collapsed
};

ScannedHtml scan_article_html(std::string_view html);

// Decodes the character references of an attribute value or text ("&amp;", "&#1055;", ...).
std::string decode_character_references(std::string_view text);

}  // namespace wordmere::import_mdx
