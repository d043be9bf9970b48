// The payload path rules of a manifest's file list: paths that every file system of the targets
// can hold under their own names, and no two that a case-insensitive one would fold together.

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "wordmere/base/hex.hpp"
#include "wordmere/modules/package.hpp"

namespace wordmere::modules {

namespace code = model::code;

namespace {

std::unexpected<model::AppError> path_invalid() {
    return model::fail(code::module_path_invalid, "Недопустимый путь внутри модуля");
}

// Code points of valid UTF-8 (manifest texts are); a broken sequence gives -1.
std::vector<UChar32> code_points(std::string_view text) {
    std::vector<UChar32> out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        // Moves i past at least one byte even for a broken sequence, so the loop ends.
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
        out.push_back(c);
    }
    return out;
}

// Tells whether Windows would take the name for a device, in any letter case. Only ASCII letters
// are raised, so the result does not depend on the locale.
bool is_device_name(std::string_view stem) {
    std::string upper(stem);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const std::set<std::string_view> fixed = {"CON", "PRN",    "AUX",
                                                     "NUL", "CONIN$", "CONOUT$"};
    if (fixed.contains(upper)) return true;
    if (upper.starts_with("COM") || upper.starts_with("LPT")) {
        std::string_view rest = std::string_view(upper).substr(3);
        // Exactly one digit from 1 to 9 counts: COM1 is a device, while COM0 and COM10 are
        // ordinary names.
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
        // The superscript digits one, two and three in UTF-8, which Windows also accepts as port
        // numbers.
        if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
    }
    return false;
}

bool segment_ok(std::string_view seg) {
    if (seg.empty() || seg == "." || seg == "..") return false;
    // Windows drops trailing dots and spaces, so such a name would end up as a different file
    // there.
    if (seg.back() == ' ' || seg.back() == '.' || seg.front() == ' ') return false;
    // A device name stays reserved with an extension, so only the part before the first dot
    // counts: "nul.tar.gz" is refused for "nul". A name such as ".config" has an empty stem and
    // passes.
    const std::string_view stem = seg.substr(0, seg.find('.'));
    return stem.empty() || !is_device_name(stem);
}

bool path_ok(std::string_view path) {
    // Sizes are in bytes, not characters. The bare "payload/" has 8 bytes and passes here, but its
    // empty last segment fails below.
    if (path.size() < 8 || path.size() > 1024 || !path.starts_with("payload/")) return false;
    for (UChar32 c : code_points(path)) {
        if (c < 0) return false;
        // Refuses the control characters: those below the space, DEL and the range up to 0x9f.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
        if (c == '<' || c == '>' || c == ':' || c == '*' || c == '?' || c == '|' || c == '\\' ||
            c == '"') {
            return false;
        }
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // With no further slash the length is huge and substr cuts it to the end of the path.
        // "payload/a//b" gives an empty segment and is refused.
        if (!segment_ok(path.substr(start, slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::u16string nfc(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFCInstance(&status);
    // Composition can lengthen UTF-16 text at most three times, so one call is enough, with no
    // second try for a larger buffer.
    std::u16string out(text.size() * 3 + 16, u'\0');
    status = U_ZERO_ERROR;
    const int32_t len = unorm2_normalize(n, text.data(), static_cast<int32_t>(text.size()),
                                         out.data(), static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// Full case mapping one code point at a time, so that no context rule of a whole string applies.
std::u16string map_each(const std::u16string& text, bool upper) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        UChar one[2];
        int32_t one_len = 0;
        // Writes one unit, or two for a code point outside the basic plane.
        U16_APPEND_UNSAFE(one, one_len, c);
        UChar mapped[16];
        UErrorCode status = U_ZERO_ERROR;
        // The empty locale selects the root rules, so the key is the same on every machine; a
        // Turkish system would otherwise map the letter i differently.
        const int32_t n = upper ? u_strToUpper(mapped, 16, one, one_len, "", &status)
                                : u_strToLower(mapped, 16, one, one_len, "", &status);
        if (U_FAILURE(status)) {
            out.append(one, one + one_len);
        } else {
            out.append(mapped, mapped + n);
        }
    }
    return out;
}

// NFC, full upper case, full lower case, NFC again; as UTF-8 for the byte order of step 7.
std::string collision_key(std::string_view path) {
    // UTF-16 never needs more units than UTF-8 needs bytes; the extra one leaves room for the
    // terminator.
    std::u16string utf16(path.size() + 1, u'\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &len, path.data(),
                  static_cast<int32_t>(path.size()), &status);
    utf16.resize(static_cast<std::size_t>(len));
    // Upper case goes first because it can expand a letter: "ß" becomes "SS" and then "ss", so
    // "straße" and "STRASSE" get the same key. Case mapping can break composition, hence the
    // second NFC.
    const std::u16string key = nfc(map_each(map_each(nfc(utf16), true), false));
    // One UTF-16 unit takes at most three bytes; a surrogate pair takes four for its two units.
    std::string out(key.size() * 3 + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, key.data(),
                static_cast<int32_t>(key.size()), &status);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace

Result<void> check_payload_paths(const std::vector<contracts::ModuleFile>& files) {
    std::set<std::string> keys;
    for (const auto& file : files) {
        // Has to come before collision_key, which ignores conversion errors and so relies on the
        // path being valid UTF-8.
        if (!path_ok(file.path)) return path_invalid();
        if (!keys.insert(collision_key(file.path)).second) {
            return model::fail(code::module_path_collision, "Коллизия имён файлов модуля");
        }
    }
    // Looks for a file that is also needed as a directory. "payload/a" and "payload/A/b" have the
    // keys "payload/a" and "payload/a/b", and the second has the first as its parent. A separate
    // pass is needed because the list may name the two in either order.
    for (const auto& key : keys) {
        for (std::size_t slash = key.find('/'); slash != std::string::npos;
             slash = key.find('/', slash + 1)) {
            if (keys.contains(key.substr(0, slash))) {
                return model::fail(code::module_path_collision,
                                   "Файл совпадает с каталогом модуля");
            }
        }
    }
    return {};
}

// Checks what the manifest says about its files without opening the archive. Paths come first, so
// the entrypoint is searched for among unique paths.
Result<void> check_manifest_files(const contracts::ModuleManifestV1& manifest) {
    const auto& files = manifest.files;
    if (files.empty() || files.size() > kMaxPackageFiles) {
        return model::fail(code::module_oversize, "Недопустимое число файлов модуля");
    }
    if (auto r = check_payload_paths(files); !r) return r;
    auto entry = std::find_if(files.begin(), files.end(),
                              [&](const auto& f) { return f.path == manifest.entrypoint; });
    if (entry == files.end()) {
        return model::fail(code::module_entrypoint_missing, "Entrypoint отсутствует в manifest");
    }
    // The flag must match in both directions: a worker needs an executable entrypoint, and other
    // kinds must not have one.
    if (entry->executable != (manifest.kind == contracts::ModuleKind::worker)) {
        return model::fail(code::module_executable_invalid,
                           "Entrypoint имеет неверный executable-флаг");
    }
    std::uint64_t sum = 0;
    for (const auto& f : files) {
        // sum never exceeds the limit, so the subtraction cannot wrap, whereas adding first could.
        // With a limit of 100 and a sum of 70, a file of 31 is refused because only 30 is left.
        if (f.bytes > kMaxPayloadBytes - sum) {
            return model::fail(code::module_oversize, "Payload модуля слишком велик");
        }
        sum += f.bytes;
        if (f.sha256.size() != 64 || !base::is_lower_hex(f.sha256)) {
            return model::fail(code::module_hash_invalid, "Некорректный SHA-256 файла");
        }
    }
    return {};
}

}  // namespace wordmere::modules
