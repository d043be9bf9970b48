#pragma once

// The body of one DSL card turned into article HTML, its text zones, its links and the keys of
// the media it names. Lines are added one at a time; a tag may stay open across lines, and each
// line's HTML is closed and reopened around it so that every line is a well-formed block.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/entry.hpp"

namespace wordmere::import_dsl {

struct BodyResult {
    std::string html;
    std::vector<model::EntryZone> zones;
    std::vector<model::EntryLink> links;
    std::vector<std::string> resource_keys;
    // Tags that were unknown, closed without being open, or left open: dropped or closed.
    std::uint64_t repaired = 0;
};

// A media name as resource keys are written: "\" read as "/", leading "./" and "/" dropped.
std::string media_key(std::string_view name);

class BodyBuilder {
  public:
    // `tilde` replaces every unescaped "~" (the card's headword).
    explicit BodyBuilder(std::string tilde);

    // One body line with its indentation (comments already removed).
    void add_line(std::string_view line);
    bool empty() const { return lines_ == 0; }
    BodyResult finish();

  private:
    enum class Kind {
        plain,
        bold,
        italic,
        underline,
        sup,
        sub,
        colour,
        abbrev,
        example,
        translation,
        comment,
        transcription,
        language,
        secondary,
        stress,
        no_index
    };
    struct Open {
        std::string name;
        Kind kind;
        std::string open_html;
        std::string close_html;
    };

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

    std::string tilde_;
    std::string html_;
    std::vector<Open> stack_;
    std::vector<model::EntryZone> zones_;
    std::vector<model::EntryLink> links_;
    std::vector<std::string> resources_;
    std::uint64_t repaired_ = 0;
    std::uint64_t lines_ = 0;
    bool zone_break_ = false;
};

}  // namespace wordmere::import_dsl
