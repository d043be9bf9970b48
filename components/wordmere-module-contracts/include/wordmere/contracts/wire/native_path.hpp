#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "wordmere/contracts/wire/wire_enum.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts::wire {

enum class NativePathEncoding { unix_bytes, windows_utf16 };

inline auto describe(json::of<NativePathEncoding>) {
    return json::enumeration<NativePathEncoding>("NativePathEncoding", "unix_bytes",
                                                 "windows_utf16");
}
using NativePathEncodingCodec = WireEnumCodec<NativePathEncoding, false>;

// A file-system path in a form that survives JSON: `value` is the base64 of the path's native
// bytes. On this platform the Core writes and reads only "unix_bytes" (the raw bytes of the
// path); "windows_utf16" values are records of another platform and are refused when used.
struct NativePathV1 {
    NativePathEncoding encoding = NativePathEncoding::unix_bytes;
    std::string value;

    static NativePathV1 from_path(const std::filesystem::path& path);
    // "invalid_native_path" unless the encoding is "unix_bytes", the value is canonical padded
    // base64, and the bytes hold no NUL (every path call would stop there, so the checked text and
    // the opened file would differ). An empty value is the empty path.
    static model::Result<std::filesystem::path> to_path(const NativePathV1& native);

    friend bool operator==(const NativePathV1&, const NativePathV1&) = default;

    // An object {"encoding", "value"} or the array [encoding, value]; the value is not decoded
    // when read, only when the path is used.
    json::Value to_json_value() const { return json::to_value(*this); }
    friend auto describe(json::of<NativePathV1>) {
        return json::record(
            "NativePathV1",
            json::required("encoding", &NativePathV1::encoding).with<NativePathEncodingCodec>(),
            json::required("value", &NativePathV1::value));
    }
};

model::AppError invalid_native_path_error();

// A stored path: a NativePathV1, or the plain text of records written before it existed. In
// JSON it has no tag: the NativePathV1 forms first, then a string (the command records give its
// codec).
struct StoredPath {
    std::variant<NativePathV1, std::string> value;

    // Always the NativePathV1 form.
    static StoredPath from_path(const std::filesystem::path& path);
    // A plain text is taken as the path unchanged (refused if it holds NUL); a NativePathV1 goes
    // through NativePathV1::to_path.
    static model::Result<std::filesystem::path> to_path(const StoredPath& stored);

    friend bool operator==(const StoredPath&, const StoredPath&) = default;
};

// Lossy UTF-8 text of a path for display: invalid sequences become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace wordmere::contracts::wire
