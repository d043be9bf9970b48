#pragma once

// The body of one DSL card turned into article HTML, its text zones, its links and the keys of
// the media it names. Lines are added one at a time; a tag may stay open across lines, and each
// line's HTML is closed and reopened around it so that every line is a well-formed block.
//
// What one card can make is bounded by what it is made of: every line reopens the tags still
// open, so at most `kMaxOpenTags` are open at once (one more is dropped as repaired markup), and
// "~" repeats the headword, so the HTML stops where it would pass `article_limit` of the card's
// own bytes: the rest of the card is left out and the result says it was cut. Each line stays a
// closed block either way.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "markup.hpp"
#include "wordmere/model/entry.hpp"

namespace wordmere::import_dsl {

inline constexpr std::size_t kMaxOpenTags = 32;
// An article's HTML is at most this many times the bytes of the lines it comes from...
inline constexpr std::size_t kArticleGrowth = 64;
// ...and never more than this (8 MiB, well inside one outbox record).
inline constexpr std::size_t kMaxArticleBytes = 8388608;

// The most HTML that `source_bytes` bytes of card (its lines with their line ends) may make.
std::size_t article_limit(std::uint64_t source_bytes);

struct BodyResult {
    std::string html;
    std::vector<model::EntryZone> zones;
    std::vector<model::EntryLink> links;
    std::vector<std::string> resource_keys;
    // Tags that were unknown, closed without being open, left open or opened past the limit:
    // dropped or closed.
    std::uint64_t repaired = 0;
    // The HTML reached its limit: what followed was left out.
    bool cut = false;
    // "[s]" references to names the dictionary holds no resource for (each one counted).
    std::uint64_t missing_resources = 0;
};

// The resources a dictionary holds, by key and ignoring letter case, as its package finds them.
class ResourceNames {
  public:
    void add(std::string_view key);
    bool holds(std::string_view key) const;

  private:
    std::unordered_set<std::string> folded_;
};

// A media name as resource keys are written: "\" read as "/", leading "./" and "/" dropped.
std::string media_key(std::string_view name);

class BodyBuilder {
  public:
    // `tilde` replaces every unescaped "~" (the card's headword; held by the caller while the
    // builder lives, as one card's sub-entries all share it); `headword_html` heads the article;
    // the HTML stays within `limit` bytes. With `resources`, a media name that is not among them
    // is shown as its name in the missing-resource style (and counted); without, every name is
    // taken to be held.
    BodyBuilder(std::string_view tilde, std::size_t limit, std::string_view headword_html = {},
                const ResourceNames* resources = nullptr);

    // One body line with its indentation (comments already removed).
    void add_line(std::string_view line);
    bool empty() const { return lines_ == 0; }
    BodyResult finish();

  private:
    using Kind = TagKind;
    struct Open {
        std::string name;
        Kind kind;
        std::string open_html;
        std::string_view close_html;
    };

    // Whether `bytes` more fit beside the closing HTML the open line still needs.
    bool room_for(std::size_t bytes) const;
    // Appends `piece` when there is room for it; else the article is cut from here on.
    bool put(std::string_view piece);
    void push_open(Open open);
    void pop_open();
    void text(std::string_view text);
    void open_tag(std::string_view name, std::string_view params);
    void close_tag(std::string_view name);
    // "[ref]", "[url]", "[s]" and "<<…>>": their content up to `close` is taken whole.
    std::size_t capture(std::string_view line, std::size_t pos, std::string_view close,
                        std::string_view kind, std::string_view params);
    void emit_link(std::string_view target, std::string_view label, std::string_view dictionary);
    void emit_url(std::string_view address, std::string_view label);
    void emit_media(std::string_view name);
    void zone_text(std::string_view text);

    std::string_view tilde_;
    std::size_t limit_;
    const ResourceNames* resource_names_;
    std::string html_;
    std::string scratch_;
    std::vector<Open> stack_;
    std::size_t closing_bytes_ = 0;  // the close_html of every open tag
    std::vector<model::EntryZone> zones_;
    std::vector<model::EntryLink> links_;
    std::vector<std::string> resources_;
    std::unordered_set<std::string> resource_set_;
    std::uint64_t repaired_ = 0;
    std::uint64_t missing_ = 0;
    std::uint64_t lines_ = 0;
    bool zone_break_ = false;
    bool cut_ = false;
};

}  // namespace wordmere::import_dsl
