#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "wordmere/model/error.hpp"

namespace wordmere::contracts::wire {

enum class NativePathEncoding { unix_bytes, windows_utf16 };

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
};

model::AppError invalid_native_path_error();

// A stored path: a NativePathV1, or the plain text of records written before it existed.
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
