#pragma once

// An import source taken from the clipboard: a list of files copied in the file manager, or a
// copied path or http(s) link. Reading the clipboard is the shell's (`ClipboardReader`, on the
// toolkit's main thread, the file list from text/uri-list); the rules that turn what it gives into
// a source are here, and the text rule is a pure function.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wordmere/model/error.hpp"

namespace wordmere::sources {

struct ClipboardPaths {
    std::vector<std::filesystem::path> paths;  // never empty
    friend bool operator==(const ClipboardPaths&, const ClipboardPaths&) = default;
};

struct ClipboardLink {
    std::string url;  // an absolute http or https URL in its normalised serialization
    friend bool operator==(const ClipboardLink&, const ClipboardLink&) = default;
};

using ClipboardSource = std::variant<ClipboardPaths, ClipboardLink>;

// Texts above this many UTF-8 bytes are refused before they are trimmed or parsed.
inline constexpr std::size_t kMaxClipboardTextBytes = 16'384;

// The shell's clipboard. Each call holds the clipboard only while it reads.
class ClipboardReader {
  public:
    virtual ~ClipboardReader() = default;
    // The files of the clipboard's file list, in its order; nothing when it has none or it cannot
    // be read.
    virtual std::optional<std::vector<std::filesystem::path>> file_list() = 0;
    // The clipboard's text; nothing when it has none or it cannot be read.
    virtual std::optional<std::string> text() = 0;
};

// A non-empty file list wins; otherwise the text decides (clipboard_text_source).
model::Result<ClipboardSource> clipboard_import_source(ClipboardReader& clipboard);

// The text rule: at most 16,384 bytes of UTF-8 (cut at a first NUL), trimmed of Unicode white
// space; an absolute path, a file URL of this machine, or an http(s) link with a host and no
// credentials.
model::Result<ClipboardSource> clipboard_text_source(std::string_view text);

}  // namespace wordmere::sources
