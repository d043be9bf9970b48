/*
 * Defines the package's table layout and derives the values that have to come out the same on
 * every import: resource keys, MIME types, entry identity keys and file digests. A raw resource
 * name is first brought to one spelling by canonical_resource_key, and fold_resource_key then
 * reduces that spelling to a form for comparison without case. Identity keys are built as a JSON
 * text and hashed, with a parent's key feeding into its children's. The functions keep no state
 * between calls.
 */
#include "wordmere/storage/package_format.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

#include "file_digest.hpp"
#include "file_util.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/stream_safe.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/json/writer.hpp"

namespace wordmere::storage {

const std::string_view kPackageSchema =
    "PRAGMA foreign_keys=ON;\n"
    "PRAGMA user_version=1;\n"
    "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE entries (\n"
    "entry_id TEXT PRIMARY KEY, source_id TEXT NOT NULL UNIQUE, source_order INTEGER NOT NULL "
    "UNIQUE,\n"
    "parent_source_id TEXT, parent_id TEXT, identity_key TEXT NOT NULL, fingerprint TEXT NOT "
    "NULL,\n"
    "display_headword TEXT NOT NULL, data TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX entry_identity ON entries(identity_key, fingerprint);\n"
    "CREATE TABLE headwords (entry_id TEXT NOT NULL REFERENCES entries(entry_id) ON UPDATE "
    "CASCADE, ordinal INTEGER NOT NULL, text TEXT NOT NULL, normalized TEXT NOT NULL, kind TEXT "
    "NOT NULL, PRIMARY KEY(entry_id,ordinal));\n"
    "CREATE INDEX heading_normalized ON headwords(normalized);\n"
    "CREATE TABLE zones (entry_id TEXT NOT NULL REFERENCES entries(entry_id) ON UPDATE CASCADE, "
    "ordinal INTEGER NOT NULL, kind TEXT NOT NULL, text TEXT NOT NULL, source_tag TEXT, PRIMARY "
    "KEY(entry_id,ordinal));\n"
    "CREATE TABLE links (entry_id TEXT NOT NULL REFERENCES entries(entry_id) ON UPDATE CASCADE, "
    "link_id TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY(entry_id,link_id));\n"
    "CREATE TABLE resources (key TEXT PRIMARY KEY, folded_key TEXT NOT NULL UNIQUE, resource_id "
    "TEXT NOT NULL, mime TEXT NOT NULL, bytes INTEGER NOT NULL, sha256 TEXT NOT NULL);\n"
    "CREATE INDEX resources_id ON resources(resource_id);\n"
    "CREATE TABLE identity_remap (old_entry_id TEXT PRIMARY KEY, new_entry_id TEXT, status TEXT "
    "NOT NULL CHECK(status IN ('matched','ambiguous','missing')));\n";

namespace {

std::unexpected<AppError> unsafe_key() {
    return model::fail(model::code::unsafe_resource_path, model::message::unsafe_resource_path);
}

}  // namespace

// Accepts either slash and returns parts that each begin with a backslash: "img/a.png" and
// "\img\a.png" both become "\img\a.png". Only one leading backslash is dropped, so a name starting
// with two, or with a forward slash, is refused as absolute.
Result<std::string> canonical_resource_key(std::string_view name) {
    if (name.starts_with('\\')) name.remove_prefix(1);
    if (name.empty()) return unsafe_key();
    // A name that is not UTF-8 cannot be compared or folded reliably.
    if (!base::is_valid_utf8(name)) return unsafe_key();
    std::string text(name);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (text.starts_with('/')) return unsafe_key();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // After the UTF-8 check, the byte following C2 is at least 80, so comparing it with the
        // upper bound 9F is enough. C2 A0, the no-break space, passes.
        if (c == ':' || c < 0x20 || c == 0x7F) return unsafe_key();
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return unsafe_key();
        }
    }
    std::string key;
    // Each slash becomes one backslash and the first part gains one more, so the key is exactly
    // one byte longer than the text.
    key.reserve(text.size() + 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::string_view part = std::string_view(text).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty part comes from an empty segment, as in "a//b" or "a/". Dot parts are refused,
        // not resolved, so a key cannot climb out of the folder it is joined to.
        if (part.empty() || part == "." || part == "..") return unsafe_key();
        key.push_back('\\');
        key.append(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return key;
}

// Composes to NFC, lowers each code point, then composes again. If ICU fails to normalise, the key
// comes back unfolded, so the caller always gets a usable text but without case folding.
std::string fold_resource_key(std::string_view canonical_key) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(canonical_key);
    // Stream-safe, so that both normalisations cost a bounded amount per character (lowering
    // keeps it so: it maps non-starters to themselves, and U+0130 was counted with its mark).
    std::string safe(canonical_key);
    base::make_stream_safe(safe);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(safe.data(), static_cast<int32_t>(safe.size())));
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_FAILURE(status)) return std::string(canonical_key);
    // Each code point on its own, so that no context rule (final sigma) applies.
    icu::UnicodeString lowered;
    UChar buffer[32];
    for (int32_t i = 0; i < composed.length();) {
        const UChar32 c = composed.char32At(i);
        UChar single[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(single, n, c);
        UErrorCode lower_status = U_ZERO_ERROR;
        // The empty locale means ICU's root rules, not the system language, so "I" becomes "i"
        // even on a Turkish system and the folded key does not depend on the machine.
        const int32_t len = u_strToLower(buffer, 32, single, n, "", &lower_status);
        if (U_FAILURE(lower_status)) {
            // A character that cannot be lowered is kept as it is, and the status is local to the
            // loop, so one such failure does not spoil the rest.
            lowered.append(c);
        } else {
            lowered.append(buffer, len);
        }
        // Steps by one or two UTF-16 units, so a character outside the basic plane is not split
        // into its surrogates.
        i += U16_LENGTH(c);
    }
    // Lowering may expand a character, as U+0130 turns into "i" with a combining dot, so the
    // result is normalised again before it is compared.
    icu::UnicodeString result = nfc->normalize(lowered, status);
    if (U_FAILURE(status)) return std::string(canonical_key);
    std::string out;
    result.toUTF8String(out);
    return out;
}

// Takes what follows the last dot, with ASCII capitals lowered: "\img\a.PNG" gives image/png.
// Without a dot the whole text is looked up, and an unknown extension gives the generic binary
// type. The views returned point at literals and stay valid.
std::string_view resource_mime_type(std::string_view key) {
    const std::size_t dot = key.rfind('.');
    const std::string_view ext_raw = dot == std::string_view::npos ? key : key.substr(dot + 1);
    std::string ext(ext_raw);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    struct Entry {
        std::string_view ext, mime;
    };
    static constexpr Entry table[] = {
        {"png", "image/png"},   {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},   {"webp", "image/webp"},   {"avif", "image/avif"},
        {"bmp", "image/bmp"},   {"svg", "image/svg+xml"}, {"wav", "audio/wav"},
        {"mp3", "audio/mpeg"},  {"ogg", "audio/ogg"},     {"opus", "audio/ogg"},
        {"spx", "audio/ogg"},   {"m4a", "audio/mp4"},     {"aac", "audio/aac"},
        {"flac", "audio/flac"}, {"css", "text/css"},
    };
    for (const auto& e : table) {
        if (e.ext == ext) return e.mime;
    }
    return "application/octet-stream";
}

// Two headwords and no parent give [["run","runs"],null]. Quoting keeps the single word "a,b"
// apart from the two words "a" and "b", and null differs from an empty parent key. Word order
// counts. Any change to this text, even a space, changes the hashes made from it.
std::string identity_text(std::span<const std::string> raw_headwords,
                          std::optional<std::string_view> parent_identity_key) {
    std::string out = "[[";
    bool first = true;
    for (const auto& word : raw_headwords) {
        if (!first) out.push_back(',');
        first = false;
        json::write_string(out, word);
    }
    out += "],";
    if (parent_identity_key) {
        json::write_string(out, *parent_identity_key);
    } else {
        out += "null";
    }
    out.push_back(']');
    return out;
}

// The parent's key is part of the hashed text, so parents must be computed first, and a change in
// a parent's headwords changes the keys of all its descendants.
Result<std::string> identity_key(std::span<const std::string> raw_headwords,
                                 std::optional<std::string_view> parent_identity_key) {
    auto key = base::sha256_hex(identity_text(raw_headwords, parent_identity_key));
    if (!key) return std::unexpected(AppError::from_io_error(key.error()));
    return std::move(*key);
}

Result<std::string> file_sha256_hex_cancellable(const std::filesystem::path& path,
                                                const CancelToken* token) {
    auto file = detail::open_regular_file(path, false);
    if (!file) {
        // kNotRegular is a marker of the file helper, not a system error number, so it is
        // translated to EINVAL before it becomes an AppError.
        return std::unexpected(
            AppError::from_errno(file.error() == detail::kNotRegular ? EINVAL : file.error()));
    }
    return detail::file_digest(file->fd.get(), token);
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
    // With a null token there is nothing to cancel by, so the call hashes until the file ends or a
    // read fails.
    return file_sha256_hex_cancellable(path, nullptr);
}

}  // namespace wordmere::storage
