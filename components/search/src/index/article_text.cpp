/*
 * Turns the stored text of one article into views of its headwords and zones, first by matching
 * the exact stored form and, when that fails, through the general parser. read_indexed_article
 * drives both ways over one reusable IndexedArticle and clears it before each, since a broken-off
 * match leaves partial results. The match is one chain of conditions over a Scanner whose cursor
 * moves on with each matched piece, so member names, order and punctuation must all agree. The
 * views borrow from the input text or from the article itself, so both must outlive their use.
 */
#include "index/article_text.hpp"

#include <cstdint>
#include <cstring>

#include "wordmere/base/utf8.hpp"

namespace wordmere::search::detail {

namespace {

using model::ZoneKind;

// One pass over the writer's form. Every step either matches exactly what the writer writes or
// gives up; giving up is never a verdict on the text, only a hand-over to the full reader. So
// anything accepted here must be a text the full reader reads to the same values: strictly valid
// UTF-8, no raw control character, only the two-character escapes (a \u escape hands over), no
// white space, numbers as plain digits.
class Scanner {
  public:
    Scanner(std::string_view text, IndexedArticle& out)
        : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

    bool at_end() const { return p_ == end_; }

    // Moves the cursor only on a full match, so after a failed try another can follow from the
    // same place; null_or_string and array rely on this.
    bool lit(std::string_view s) {
        if (static_cast<std::size_t>(end_ - p_) < s.size() ||
            std::memcmp(p_, s.data(), s.size()) != 0) {
            return false;
        }
        p_ += s.size();
        return true;
    }

    // A string; its value into `value` unless that is null.
    bool string(std::string_view* value) {
        if (p_ == end_ || *p_ != '"') return false;
        const char* start = ++p_;
        bool escaped = false;
        for (;;) {
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                // A backslash as the last byte has no partner to look at.
                if (end_ - p_ < 2) return false;
                const char e = p_[1];
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                    e != 'r' && e != 't') {
                    return false;
                }
                escaped = true;
                p_ += 2;
                continue;
            }
            if (c < 0x80) {
                ++p_;
                continue;
            }
            if (!utf8_sequence()) return false;
        }
        const std::string_view raw(start, static_cast<std::size_t>(p_ - start));
        ++p_;  // the closing quote
        if (value == nullptr) return true;
        // Without escapes the value is simply the bytes between the quotes, so nothing is copied
        // and the view stays tied to the input text.
        if (!escaped) {
            *value = raw;
            return true;
        }
        auto& s = out_.decoded.emplace_back();
        // Each escape shrinks from two bytes to one, so the raw size is room enough: the four
        // bytes `a\nb` become three.
        s.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                s.push_back(raw[i]);
                continue;
            }
            // The index cannot run past the end, because the loop above accepted a backslash only
            // together with the byte after it.
            switch (raw[++i]) {
                case 'b':
                    s.push_back('\b');
                    break;
                case 'f':
                    s.push_back('\f');
                    break;
                case 'n':
                    s.push_back('\n');
                    break;
                case 'r':
                    s.push_back('\r');
                    break;
                case 't':
                    s.push_back('\t');
                    break;
                default:  // '"', '\\', '/'
                    s.push_back(raw[i]);
                    break;
            }
        }
        *value = s;
        return true;
    }

    bool null_or_string() { return lit("null") || string(nullptr); }

    // An unsigned integer as the writer writes one: digits, no leading zero, and few enough that
    // it cannot leave the 64-bit range.
    bool unsigned_integer() {
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
            ++p_;
        const auto n = p_ - start;
        // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
        // 18446744073709551615; a twenty-digit number is handed over even if it would fit. `0`
        // passes, `07` and an empty run do not.
        return n > 0 && n <= 19 && !(n > 1 && *start == '0');
    }

    // `[` element (`,` element)* `]`, or `[]`.
    template <class Element>
    bool array(Element element) {
        if (!lit("[")) return false;
        // The empty array is tried only before the first element; after a comma an element must
        // follow, so `["a",]` fails.
        if (lit("]")) return true;
        for (;;) {
            if (!element()) return false;
            if (lit("]")) return true;
            if (!lit(",")) return false;
        }
    }

  private:
    // One well-formed multi-byte UTF-8 sequence at p_.
    bool utf8_sequence() {
        const auto n =
            base::utf8_sequence_at(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        p_ += n;
        return n != 0;
    }

    const char* p_;
    const char* end_;
    IndexedArticle& out_;
};

// An unlisted name leaves `kind` unchanged and fails the fast match, which passes the decision on
// to the full parser.
bool zone_kind(std::string_view name, ZoneKind& kind) {
    if (name == "definition") {
        kind = ZoneKind::definition;
    } else if (name == "translation") {
        kind = ZoneKind::translation;
    } else if (name == "example") {
        kind = ZoneKind::example;
    } else if (name == "comment") {
        kind = ZoneKind::comment;
    } else if (name == "other") {
        kind = ZoneKind::other;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// `entry` is not reset: a parsed article stays in memory until the next parsed one replaces it,
// but no view here refers to it any more.
void IndexedArticle::clear() {
    display_headword = {};
    headwords.clear();
    zones.clear();
    decoded.clear();
}

// Appends to `out` without clearing it, so the caller must pass a cleared one and discard its
// contents on failure.
bool read_written_article(std::string_view text, IndexedArticle& out) {
    Scanner s(text, out);
    auto string = [&] { return s.string(nullptr); };
    auto headword = [&] {
        std::string_view text_of;
        std::string_view kind;
        if (!(s.lit("{\"text\":") && s.string(&text_of) && s.lit(",\"search_form\":") &&
              s.string(nullptr) && s.lit(",\"kind\":") && s.string(&kind) && s.lit("}"))) {
            return false;
        }
        if (kind != "primary" && kind != "alternate" && kind != "expanded") return false;
        // Kept only once the whole object has matched and its kind is a known one.
        out.headwords.push_back(text_of);
        return true;
    };
    auto zone = [&] {
        std::string_view kind_name;
        IndexedArticle::Zone z;
        if (!(s.lit("{\"kind\":") && s.string(&kind_name) && zone_kind(kind_name, z.kind) &&
              s.lit(",\"text\":") && s.string(&z.text) && s.lit(",\"source_tag\":") &&
              s.null_or_string() && s.lit("}"))) {
            return false;
        }
        out.zones.push_back(z);
        return true;
    };
    // Nothing of a link is kept; its shape and kind are checked because the rest of the text can
    // only be matched after it.
    auto link = [&] {
        std::string_view kind;
        if (!(s.lit("{\"link_id\":") && s.string(nullptr) && s.lit(",\"kind\":") &&
              s.string(&kind) && s.lit(",\"target\":") && s.string(nullptr) &&
              s.lit(",\"dictionary\":") && s.null_or_string() && s.lit(",\"label\":") &&
              s.string(nullptr) && s.lit("}"))) {
            return false;
        }
        return kind == "entry" || kind == "external";
    };
    // Evaluation runs left to right and stops at the first mismatch. The final at_end turns away
    // even a trailing newline.
    return s.lit("{\"source_id\":") && s.string(nullptr) && s.lit(",\"parent_source_id\":") &&
           s.null_or_string() && s.lit(",\"source_name\":") && s.string(nullptr) &&
           s.lit(",\"source_line\":") && s.unsigned_integer() && s.lit(",\"raw_headwords\":") &&
           s.array(string) && s.lit(",\"headwords\":") && s.array(headword) &&
           s.lit(",\"display_headword\":") && s.string(&out.display_headword) &&
           s.lit(",\"html\":") && s.string(nullptr) && s.lit(",\"zones\":") && s.array(zone) &&
           s.lit(",\"links\":") && s.array(link) && s.lit(",\"resource_keys\":") &&
           s.array(string) && s.lit(",\"source_fingerprint\":") && s.string(nullptr) &&
           s.lit("}") && s.at_end();
}

bool read_indexed_article(std::string_view text, IndexedArticle& out) {
    out.clear();
    if (read_written_article(text, out)) return true;
    // Drops what the broken-off match had collected; otherwise headwords and zones read before the
    // mismatch would appear twice, once from each reader.
    out.clear();
    auto entry = model::ImportedEntry::parse(text);
    if (!entry) return false;
    // The entry moves to its final place before any view is taken, because views into the local
    // one would dangle after the return.
    out.entry = std::move(*entry);
    out.display_headword = out.entry.display_headword;
    for (const auto& h : out.entry.headwords)
        out.headwords.push_back(h.text);
    for (const auto& z : out.entry.zones)
        out.zones.push_back({z.kind, z.text});
    return true;
}

}  // namespace wordmere::search::detail
