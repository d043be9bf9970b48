/*
 * Builds the HTML pieces for DSL tags, colours, margins and media names. The functions keep no
 * state: the simple tags come from one constant table, which colour_open also uses for its
 * fallback, and the other answers are worked out from the argument alone. An unknown name or an
 * unusable value gives null, a plain element or MediaKind::other, not an error.
 */
#include "markup.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

namespace wordmere::import_dsl {

namespace {

// Every tag that opens and closes around text. "[trn1]" and "[!trn]" are translations as
// "[trn]" is; the exporter writes them back as "[trn]".
constexpr std::array kTags{
    TagMarkup{"b", TagKind::bold, "<b>", "</b>"},
    TagMarkup{"i", TagKind::italic, "<i>", "</i>"},
    TagMarkup{"u", TagKind::underline, "<span class=\"dsl-underline\">", "</span>"},
    TagMarkup{"sup", TagKind::sup, "<sup>", "</sup>"},
    TagMarkup{"sub", TagKind::sub, "<sub>", "</sub>"},
    TagMarkup{"c", TagKind::colour, "<span class=\"dsl-color\">", "</span>"},
    TagMarkup{"p", TagKind::abbreviation, "<abbr class=\"dsl-abbreviation\">", "</abbr>"},
    TagMarkup{"ex", TagKind::example, "<span class=\"dsl-example\">", "</span>"},
    TagMarkup{"trn", TagKind::translation, "<span class=\"dsl-translation\">", "</span>"},
    TagMarkup{"trn1", TagKind::translation, "<span class=\"dsl-translation\">", "</span>"},
    TagMarkup{"!trn", TagKind::translation, "<span class=\"dsl-translation\">", "</span>"},
    TagMarkup{"com", TagKind::comment, "<span class=\"dsl-comment\">", "</span>"},
    TagMarkup{"t", TagKind::transcription, "<span class=\"dsl-transcription\">", "</span>"},
    TagMarkup{"lang", TagKind::language, "<span class=\"dsl-lang\">", "</span>"},
    TagMarkup{"*", TagKind::secondary, "<span class=\"dsl-secondary\">", "</span>"},
    TagMarkup{"'", TagKind::stress, "<span class=\"dsl-stress\">", "</span>"},
    TagMarkup{"!trs", TagKind::no_index, "<span class=\"dsl-notrs\">", "</span>"},
};

// What the article policy keeps of a --dsl-color: a colour name or a hexadecimal colour.
bool valid_colour(std::string_view c) {
    // The accepted forms hold letters, digits and a leading '#' only, so colour_open can put the
    // value into a style attribute without escaping. Widening them would need escaping there.
    if (c.empty() || c.size() > 32) return false;
    if (c.front() == '#') {
        // Digits after the '#': "#fff" has 3 and passes, "#12345" has 5 and is refused, as is a
        // lone "#".
        const std::size_t n = c.size() - 1;
        if (n != 3 && n != 4 && n != 6 && n != 8) return false;
        return std::all_of(c.begin() + 1, c.end(),
                           [](char x) { return std::isxdigit(static_cast<unsigned char>(x)); });
    }
    return std::all_of(c.begin(), c.end(),
                       [](char x) { return std::isalpha(static_cast<unsigned char>(x)); });
}

// Compares what follows the last dot, lowered to ASCII small letters, so the lists passed in must
// be in small letters. "a.b.PNG" is compared as "png"; a name without a dot matches nothing.
bool has_extension(std::string_view name, std::initializer_list<std::string_view> exts) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

}  // namespace

// Exact, case-sensitive match. The pointer leads into the constant table, so it stays valid for
// the whole run and must not be freed.
const TagMarkup* find_tag_markup(std::string_view name) {
    const auto it =
        std::find_if(kTags.begin(), kTags.end(), [&](const TagMarkup& t) { return t.tag == name; });
    return it == kTags.end() ? nullptr : &*it;
}

std::span<const TagMarkup> tag_markups() {
    return kTags;
}

std::string colour_open(std::string_view colour) {
    // Dereferenced without a check: the "c" row must stay in kTags.
    if (!valid_colour(colour)) return std::string(find_tag_markup("c")->open);
    return "<span class=\"dsl-color\" style=\"--dsl-color:" + std::string(colour) + "\">";
}

std::string line_open(char level) {
    // Level '3' gives the classes "dsl-indent dsl-indent-3"; a character that is no digit gives
    // the line without a margin.
    if (level < '0' || level > '9') return std::string(kLineOpen);
    return std::string("<div class=\"dsl-indent dsl-indent-") + level + "\">";
}

MediaKind media_kind(std::string_view key) {
    if (has_extension(key,
                      {"png", "jpg", "jpeg", "gif", "bmp", "svg", "webp", "ico", "tif", "tiff"})) {
        return MediaKind::image;
    }
    if (has_extension(key,
                      {"wav", "mp3", "ogg", "oga", "spx", "flac", "m4a", "opus", "aac", "wma"})) {
        return MediaKind::sound;
    }
    return MediaKind::other;
}

}  // namespace wordmere::import_dsl
