#pragma once

// An import source taken from the clipboard: a list of files copied in the file manager, or a
// copied path or http(s) link. The reading of the clipboard itself is the shell's
// (`ClipboardReader`, on the toolkit's main thread); the rules that turn what it gives into a
// source are here, and the text rule is a pure function.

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

}  // namespace wordmere::sources
