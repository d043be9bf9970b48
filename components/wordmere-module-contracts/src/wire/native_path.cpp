/*
 * Carries file-system paths through JSON without losing a byte, and turns them into text for
 * people. A path's raw bytes go into base64 and come back through checks that end in one shared
 * error; stored plain text skips the base64 but faces the same NUL check. The display text goes
 * one way only, because replaced bytes cannot be recovered from it.
 */
#include "wordmere/contracts/wire/native_path.hpp"

#include "wordmere/contracts/base64.hpp"

namespace wordmere::contracts::wire {

model::AppError invalid_native_path_error() {
    return model::AppError::make("invalid_native_path",
                                 "Нативный путь повреждён или принадлежит другой платформе");
}

NativePathV1 NativePathV1::from_path(const std::filesystem::path& path) {
    return NativePathV1{NativePathEncoding::unix_bytes, base64_encode(path.native())};
}

model::Result<std::filesystem::path> NativePathV1::to_path(const NativePathV1& native) {
    if (native.encoding != NativePathEncoding::unix_bytes) {
        return std::unexpected(invalid_native_path_error());
    }
    auto bytes = base64_decode_to_string(native.value);
    if (!bytes || bytes->find('\0') != std::string::npos) {
        return std::unexpected(invalid_native_path_error());
    }
    return std::filesystem::path(std::move(*bytes));
}

json::Value NativePathV1::to_json_value() const {
    return json::to_value(*this);
}

StoredPath StoredPath::from_path(const std::filesystem::path& path) {
    return StoredPath{NativePathV1::from_path(path)};
}

model::Result<std::filesystem::path> StoredPath::to_path(const StoredPath& stored) {
    if (const auto* native = std::get_if<NativePathV1>(&stored.value))
        return NativePathV1::to_path(*native);
    // The variant has two alternatives and the first was ruled out above, so this get cannot
    // throw.
    const auto& text = std::get<std::string>(stored.value);
    if (text.find('\0') != std::string::npos) return std::unexpected(invalid_native_path_error());
    return std::filesystem::path(text);
}

std::string path_display_text(const std::filesystem::path& path) {
    const std::string& in = path.native();
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only begin overlong two-byte forms.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            min = 0x10000;
        }
        // The length is tested first, so the loop below never reads past the end of a cut-off
        // sequence.
        bool ok = len != 0 && i + len <= in.size();
        std::uint32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (c & 0x3F);
            }
        }
        // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 gives
        // the surrogate 0xD800 and is refused too.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            // Only one byte is skipped, so a valid character right after a bad byte is still
            // found.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace wordmere::contracts::wire
