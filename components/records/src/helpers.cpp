/*
 * Cleans and checks text that comes from outside before it is used as a file name, a path or a
 * list of known values, and moves paths from one root folder to another. The text functions walk
 * UTF-8 by code point and step over invalid bytes one at a time. The path functions compare
 * normalised components and do not touch the disk; rebase_path relies on path_is_within for its
 * precondition.
 */
#include "wordmere/records/helpers.hpp"

#include <cstdint>

#include "wordmere/base/utf8.hpp"

namespace wordmere::records {

namespace {

// Covers the control characters below 0x20 and from 0x7F to 0x9F, and the punctuation that Windows
// does not allow in file names.
bool replaced_in_file_name(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Replaces each unsuitable character with one underscore, so "a/b:c" becomes "a_b_c". Valid
// characters keep their bytes, and empty input stays empty.
std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const auto len = base::utf8_sequence_at(text, i, &c);
        if (len == 0) {
            out.append(base::kReplacementCharacter);
            // Moves by a single byte, so that the loop always advances and valid text after a bad
            // byte is kept.
            ++i;
            continue;
        }
        if (replaced_in_file_name(c)) {
            out.push_back('_');
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

// The limit counts code points, not bytes, and a valid sequence is never cut in half: "жук" with
// limit 2 keeps 4 bytes. An invalid byte counts as one character and is copied unchanged.
std::string truncate_to_chars(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < limit && i < text.size(); ++n) {
        char32_t c = 0;
        const auto len = base::utf8_sequence_at(text, i, &c);
        i += len == 0 ? 1 : len;
    }
    return std::string(text.substr(0, i));
}

// C path calls end at the first NUL, so text with one inside would name a different file than it
// shows.
bool text_can_be_path(std::string_view text) {
    return text.find('\0') == std::string_view::npos;
}

// All or nothing: one text with a NUL fails the whole list, and no partial result is returned.
model::Result<std::vector<std::filesystem::path>> strings_into_paths(
    std::vector<std::string> texts) {
    std::vector<std::filesystem::path> out;
    out.reserve(texts.size());
    for (auto& t : texts) {
        if (!text_can_be_path(t)) {
            return model::fail(model::code::invalid_source, model::message::module_ui_failed);
        }
        out.emplace_back(std::move(t));
    }
    return out;
}

// Keeps the texts that occur in allowed, in their own order and with repeats: {b, x, b} against
// {a, b} gives {b, b}.
std::vector<std::string> known_strings_retain(std::vector<std::string> texts,
                                              const std::vector<std::string>& allowed) {
    std::vector<std::string> out;
    for (auto& t : texts) {
        for (const auto& a : allowed) {
            if (t == a) {
                out.push_back(std::move(t));
                // Needed because t has just been moved from, and a value listed twice in allowed
                // must not add it again.
                break;
            }
        }
    }
    return out;
}

// Compares whole components, so /data/lib2 is not within /data/lib, while the root itself is. A
// relative path on either side gives false.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (!path.is_absolute() || !root.is_absolute()) return false;
    const auto p = path.lexically_normal();
    auto r = root.lexically_normal();
    // A trailing separator leaves an empty last component; it names the same folder.
    if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        // The end test must precede the dereference: a path shorter than the root runs out of
        // components first.
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

// With old root /old and new root /new, /old/a/b becomes /new/a/b. A path outside the old root
// gives nullopt.
std::optional<std::filesystem::path> rebase_path(const std::filesystem::path& path,
                                                 const std::filesystem::path& old_root,
                                                 const std::filesystem::path& new_root) {
    if (!path_is_within(path, old_root)) return std::nullopt;
    const auto rel = path.lexically_normal().lexically_relative(old_root.lexically_normal());
    // The path is the old root itself; joining "." would leave a needless component at the end.
    if (rel.empty() || rel == ".") return new_root;
    return new_root / rel;
}

}  // namespace wordmere::records
