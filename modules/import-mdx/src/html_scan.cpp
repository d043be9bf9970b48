/*
 * Scans the HTML of an article in one pass for its plain text, its links and the names of the
 * dictionary files it uses. scan_article_html walks from tag to tag; the text between them is
 * decoded and its white space collapsed, and each start tag is split into attributes, of which
 * href and src are sorted into entry links, external links and resource keys. Character references
 * are decoded in text and attribute values alike, before a value is judged. Broken markup raises
 * no error: the scan takes what it can and ends.
 */
#include "html_scan.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>

#include "wordmere/base/percent.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/worker_kit/resource_key.hpp"

namespace wordmere::import_mdx {

namespace {

char lower(char c) {
    // tolower is undefined for negative values, which a plain char above 0x7F may be; hence the
    // cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(s[i]) != prefix[i]) return false;
    }
    return true;
}

// The no-break space is not among these, so a decoded &nbsp; stays in the text and is not
// collapsed.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct Attribute {
    // The name is kept in lower case and the value with its references decoded; an attribute
    // without "=" has an empty value.
    std::string name;
    std::string value;
};

// The attributes of a start tag's text (after its name).
std::vector<Attribute> attributes(std::string_view tag) {
    std::vector<Attribute> out;
    std::size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/'))
            ++i;
        const std::size_t name_start = i;
        while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '/')
            ++i;
        Attribute a;
        a.name = std::string(tag.substr(name_start, i - name_start));
        for (char& c : a.name)
            c = lower(c);
        while (i < tag.size() && is_space(tag[i]))
            ++i;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && is_space(tag[i]))
                ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                const std::size_t end = tag.find(quote, i);
                // A quote that is never closed takes the rest of the tag. i may then end one past
                // the size, which the loops allow for by comparing with "<".
                const std::size_t stop = end == std::string_view::npos ? tag.size() : end;
                a.value = decode_character_references(tag.substr(i, stop - i));
                i = stop + 1;
            } else {
                const std::size_t start = i;
                // Only white space ends an unquoted value, so the slashes in src=img/a.png stay
                // part of it.
                while (i < tag.size() && !is_space(tag[i]))
                    ++i;
                a.value = decode_character_references(tag.substr(start, i - start));
            }
        }
        // Text such as "=x" has no name before the sign; its value is read past and the pair
        // dropped.
        if (!a.name.empty()) out.push_back(std::move(a));
        if (i == name_start) ++i;
    }
    return out;
}

bool is_external(std::string_view value) {
    return starts_with_ci(value, "http://") || starts_with_ci(value, "https://");
}

// A reference that names a file of the dictionary itself.
std::optional<std::string> resource_reference(std::string_view value) {
    if (starts_with_ci(value, "sound://"))
        value.remove_prefix(8);
    else if (value.find(':') != std::string_view::npos)
        return std::nullopt;
    if (value.empty() || value.front() == '#') return std::nullopt;
    // The query and fragment are cut before decoding, so an escaped "#" stays in the name:
    // "a%23b.png?v=2" gives "a#b.png".
    value = value.substr(0, value.find_first_of("?#"));
    std::string name = worker_kit::normal_resource_name(base::percent_decode_lenient(value));
    // The key is checked in its final form, after decoding and normalising, so "%2e%2e/" is judged
    // as "../" would be.
    if (!worker_kit::is_safe_resource_key(name)) return std::nullopt;
    return name;
}

// The ";" of a reference is looked for no further than this many bytes after its "&" (room for
// "&#1114111;"): what ends later is no reference, so text full of "&" is read once.
constexpr std::size_t kMaxReferenceBytes = 10;

void append_code_point(std::string& out, unsigned long cp) {
    // Zero, surrogates and values past U+10FFFF become U+FFFD, so "&#0;" and "&#xD800;" still
    // leave valid UTF-8 behind.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    base::append_utf8(out, static_cast<char32_t>(cp));
}

}  // namespace

std::string decode_character_references(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
    };
    std::string out;
    // A replacement is never longer than the reference it stands for, so the result fits in the
    // size of the input.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        // The extra byte is the "&" itself: in "&#1114111;" the ";" lies at offset 10, the last
        // place looked at.
        const std::size_t in_reach = text.substr(i, kMaxReferenceBytes + 1).find(';');
        if (in_reach == std::string_view::npos) {
            out.push_back('&');
            continue;
        }
        const std::size_t semi = i + in_reach;
        const std::string_view name = text.substr(i + 1, semi - i - 1);
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            // strtoul needs a terminated string, which a view into the text is not.
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // The number must reach right up to the ";", so "&#12z;" and "&#x;" are left as they
            // were written.
            if (!digits.empty() && end && *end == '\0') {
                append_code_point(out, cp);
                // i stops on the ";" and the loop steps past it. The replacement is not looked at
                // again, so "&amp;lt;" becomes "&lt;" and not "<".
                i = semi;
                continue;
            }
        }
        auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                  [&](const auto& n) { return n.first == name; });
        if (named != std::end(kNamed)) {
            out.append(named->second);
            i = semi;
            continue;
        }
        // Just the "&" is written here; the rounds that follow copy the rest, so "&foo;" comes out
        // unchanged.
        out.push_back('&');
    }
    return out;
}

ScannedHtml scan_article_html(std::string_view html) {
    ScannedHtml out;
    std::string text;
    // A space that is owed but not yet written. It goes out only in front of the next visible
    // character, so runs collapse to one and the text neither starts nor ends with a space. It
    // lives across calls of add_text, which lets a tag between two pieces ask for one.
    bool space = false;
    auto add_text = [&](std::string_view raw) {
        const std::string decoded = decode_character_references(raw);
        for (char c : decoded) {
            if (is_space(c)) {
                space = !text.empty();
                continue;
            }
            if (space) text.push_back(' ');
            space = false;
            text.push_back(c);
        }
    };
    // The set drops repeats, while the vector keeps the keys in the order they first appear.
    std::unordered_set<std::string> keys;
    auto add_key = [&](std::string key) {
        if (keys.insert(key).second) out.resource_keys.push_back(std::move(key));
    };
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t lt = html.find('<', i);
        add_text(html.substr(i, (lt == std::string_view::npos ? html.size() : lt) - i));
        if (lt == std::string_view::npos) break;
        if (html.substr(lt, 4) == "<!--") {
            const std::size_t end = html.find("-->", lt + 4);
            // A comment leaves the owed space alone, so "a<!-- x -->b" reads "ab". One that is
            // never closed swallows the rest.
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const std::size_t gt = html.find('>', lt);
        if (gt == std::string_view::npos) break;
        std::string_view tag = html.substr(lt + 1, gt - lt - 1);
        i = gt + 1;
        if (tag.empty() || tag.front() == '/' || tag.front() == '!') {
            // A tag parts words: "one</p><p>two" gives "one two". At the very start there is
            // nothing to part, hence the test for empty text.
            space = !text.empty();
            continue;
        }
        std::size_t name_end = 0;
        while (name_end < tag.size() && !is_space(tag[name_end]) && tag[name_end] != '/')
            ++name_end;
        std::string name(tag.substr(0, name_end));
        for (char& c : name)
            c = lower(c);
        // Script and style content is no text of the article.
        if (name == "script" || name == "style") {
            // name is already in lower case, as starts_with_ci requires of its prefix. i stops on
            // the "<" of the closing tag, which the next round reads as an ordinary end tag;
            // without one the rest is skipped. The attributes of the opening tag are still read
            // below, so the src of a script counts as a resource.
            const std::string close = "</" + name;
            std::size_t at = i;
            while (at < html.size() && !starts_with_ci(html.substr(at), close))
                ++at;
            i = at;
        }
        space = !text.empty();
        for (const Attribute& a : attributes(tag.substr(name_end))) {
            if (a.name != "href" && a.name != "src") continue;
            if (a.name == "href" && name == "a" && starts_with_ci(a.value, "entry://")) {
                std::string_view rest = std::string_view(a.value).substr(8);
                rest = rest.substr(0, rest.find('#'));
                std::string target = base::percent_decode_lenient(rest);
                if (target.empty() || !base::is_valid_utf8(target)) continue;
                model::EntryLink link;
                // Numbered from the links found so far, entry and external together: l1, l2, and
                // so on. The id has to be made before the push, and repeated links each get their
                // own.
                link.link_id = "l" + std::to_string(out.links.size() + 1);
                link.kind = model::LinkKind::entry;
                // Copied before the next line but one moves target away.
                link.label = target;
                link.target = std::move(target);
                out.links.push_back(std::move(link));
            } else if (a.name == "href" && name == "a" && is_external(a.value)) {
                model::EntryLink link;
                link.link_id = "l" + std::to_string(out.links.size() + 1);
                link.kind = model::LinkKind::external;
                link.target = a.value;
                link.label = a.value;
                out.links.push_back(std::move(link));
            } else if (auto key = resource_reference(a.value)) {
                if (name == "a" && !starts_with_ci(a.value, "sound://")) continue;
                add_key(std::move(*key));
            }
        }
    }
    out.text = std::move(text);
    return out;
}

}  // namespace wordmere::import_mdx
