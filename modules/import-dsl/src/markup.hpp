#pragma once

// The HTML a DSL card becomes, kept in one place: the classes here are the vocabulary that the
// built-in article stylesheet styles and the DSL exporter reads back, so every tag the importer
// knows maps to exactly one element or class below.

#include <span>
#include <string>
#include <string_view>

namespace wordmere::import_dsl {

// What an open tag means to the text inside it (its search zone, its role in the markup).
enum class TagKind {
    bold,
    italic,
    underline,
    sup,
    sub,
    colour,
    abbreviation,
    example,
    translation,
    comment,
    transcription,
    language,
    secondary,
    stress,
    no_index
};

// A tag that opens and closes around text ("[b]" … "[/b]").
struct TagMarkup {
    std::string_view tag;  // as written between the brackets, without parameters
    TagKind kind;
    std::string_view open;
    std::string_view close;
};

// The markup of a tag by its name; null for a name the format does not have (or one handled
// apart: margins, links, media).
const TagMarkup* find_tag_markup(std::string_view name);

// Every tag of that table, for the test that holds its classes to the exporter's and the
// stylesheet's.
std::span<const TagMarkup> tag_markups();

// "[c colour]": the colour given as the element's own --dsl-color, which the stylesheet's
// default for the article gives way to. Without a colour (or with one the article policy would
// refuse) the plain `[c]` element, in the article's colour.
std::string colour_open(std::string_view colour);

// The article around the card: its headword, then its body of one block per line.
inline constexpr std::string_view kArticleOpen = "<div class=\"dsl-article\">";
inline constexpr std::string_view kHeadwordOpen = "<div class=\"dsl-headword\">";
inline constexpr std::string_view kBodyOpen = "<div class=\"dsl-body\">";
inline constexpr std::string_view kBlockClose = "</div>";

// A body line; "[mN]" at its start gives it the margin of level N.
inline constexpr std::string_view kLineOpen = "<div class=\"dsl-indent\">";
std::string line_open(char level);

// An optional part "(…)" of the headword.
inline constexpr std::string_view kOptionalOpen = "<span class=\"dsl-optional\">";
inline constexpr std::string_view kSpanClose = "</span>";

// "[ref]" and "<<…>>": a link to an entry by its headword (and the dictionary it names, which
// the core's link resolution reads); "[url]": a link to a web address.
inline constexpr std::string_view kEntryLinkOpen = "<a href=\"entry://";
inline constexpr std::string_view kDictionaryAttribute = " data-dsl-dictionary=\"";
inline constexpr std::string_view kWebLinkOpen = "<a href=\"";
inline constexpr std::string_view kLinkClose = "</a>";

// "[s]": a picture, a sound (a play sign) or other media (its name), by the name's extension;
// a name the dictionary holds no resource for is shown as that name.
inline constexpr std::string_view kImageOpen = "<img class=\"dsl-image\" src=\"";
inline constexpr std::string_view kImageClose = "\" alt=\"\">";
inline constexpr std::string_view kSoundOpen = "<a class=\"dsl-sound\" href=\"sound://";
inline constexpr std::string_view kMediaOpen = "<a class=\"dsl-media\" href=\"sound://";
inline constexpr std::string_view kPlaySign = "\xE2\x96\xB6";
inline constexpr std::string_view kMissingResourceOpen = "<span class=\"dsl-missing-resource\">";

enum class MediaKind { image, sound, other };
MediaKind media_kind(std::string_view key);

}  // namespace wordmere::import_dsl
