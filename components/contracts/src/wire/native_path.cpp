/*
 * Converts file system paths to and from the forms kept in JSON. The native form is the path's raw
 * bytes in base64, so a name that is not valid UTF-8 survives the round trip; a stored path may
 * also be plain text, which is taken as it stands.
 */
#include "wordmere/contracts/wire/native_path.hpp"

#include "wordmere/base/base64.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::contracts::wire {

model::AppError invalid_native_path_error() {
    return model::AppError::make(model::code::invalid_native_path,
                                 "Нативный путь повреждён или принадлежит другой платформе");
}

NativePathV1 NativePathV1::from_path(const std::filesystem::path& path) {
    return NativePathV1{NativePathEncoding::unix_bytes, base::base64_encode(path.native())};
}

model::Result<std::filesystem::path> NativePathV1::to_path(const NativePathV1& native) {
    if (native.encoding != NativePathEncoding::unix_bytes) {
        return std::unexpected(invalid_native_path_error());
    }
    auto bytes = base::base64_decode_to_string(native.value);
    // The system calls end a path at its first NUL, so "a\0b" would open "a". Such a value is
    // refused here and in the plain text form below.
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
    const auto& text = std::get<std::string>(stored.value);
    if (text.find('\0') != std::string::npos) return std::unexpected(invalid_native_path_error());
    return std::filesystem::path(text);
}

// The result is for showing: a lossy conversion cannot be turned back into the same path.
std::string path_display_text(const std::filesystem::path& path) {
    return base::to_lossy_utf8(path.native());
}

}  // namespace wordmere::contracts::wire
