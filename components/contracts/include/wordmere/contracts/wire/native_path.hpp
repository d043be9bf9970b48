#pragma once

// File-system paths in worker and command records, as the bytes of the path in base64, so that
// names that are not UTF-8 survive JSON.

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

    json::Value to_json_value() const;
};

model::AppError invalid_native_path_error();

// Where a NativePathV1 is read. Both roads take the same shapes: {"encoding", "value"} in either
// order (a value that comes first is held until the encoding is known, other members skipped), or
// [encoding, value]; the value is text and is decoded only when the path is used. They give the
// same messages (the worker road drops them: a refused record is "invalid_data" there). They
// differ only in how the encoding may be named:
//   command  as every adjacently tagged enum of the command records and stored files: in the
//            object form a name or {"name": null} (from buffered content also {"name": {}}); in
//            the array form a name or, from buffered content (inside a stored path), the index 0
//            or 1;
//   worker   the worker wire's enumeration rule, in both forms and from every source: a name or
//            {"name": null}, never an index.
enum class PathRoad { command, worker };

template <PathRoad Road>
struct NativePathCodec {
    static constexpr std::string_view kDescription = "adjacently tagged enum NativePathV1";

    template <typename R>
    static bool read(R& r, NativePathV1& out) {
        const json::Kind k = r.kind();
        if (k == json::Kind::object) return read_object(r, out);
        if (k == json::Kind::array) return read_array(r, out);
        return r.invalid_type(kDescription);
    }
    // {"encoding", "value"}: the same order as a JSON value's name order.
    static void write(json::Writer& w, const NativePathV1& v) {
        w.begin_object();
        w.key("encoding");
        NativePathEncodingCodec::write(w, v.encoding);
        w.key("value");
        w.string(v.value);
        w.end_object();
    }
    static json::Value to_value(const NativePathV1& v) {
        json::Value out = json::Value::object();
        out["encoding"] = NativePathEncodingCodec::to_value(v.encoding);
        out["value"] = v.value;
        return out;
    }

  private:
    template <typename R>
    static bool read_encoding(R& r, bool array_form, NativePathEncoding& out) {
        if constexpr (Road == PathRoad::worker) {
            return NativePathEncodingCodec::read(r, out);
        } else {
            const auto& names = json::detail::descriptor<NativePathEncoding>().names;
            std::size_t index = 0;
            const bool ok = array_form ? json::detail::read_identifier(r, names, index)
                                       : json::detail::read_external(
                                             r, names, [](std::size_t) { return false; },
                                             [](R&, std::size_t) { return true; }, index);
            if (!ok) return false;
            out = static_cast<NativePathEncoding>(index);
            return true;
        }
    }

    template <typename R>
    static bool read_object(R& r, NativePathV1& out) {
        typename R::Map m;
        if (!r.map_begin(m)) return false;
        NativePathEncoding encoding{};
        bool have_encoding = false;
        bool have_value = false;
        bool value_read = false;
        std::string value;
        json::Content held;
        std::string_view key;
        for (;;) {
            const int n = r.map_next(m, key);
            if (n < 0) return false;
            if (n == 0) break;
            if (key == "encoding") {
                if (have_encoding) return r.fail(json::msg::duplicate_field("encoding"));
                if (!read_encoding(r, false, encoding)) return false;
                have_encoding = true;
            } else if (key == "value") {
                if (have_value) return r.fail(json::msg::duplicate_field("value"));
                have_value = true;
                if (have_encoding) {
                    if (!json::Codec<std::string>::read(r, value)) return false;
                    value_read = true;
                } else if (!json::detail::buffer_into(r, held)) {
                    return false;
                }
            } else if (!r.skip()) {
                return false;
            }
        }
        if (!have_encoding) return r.fail(json::msg::missing_field("encoding"));
        if (!have_value) return r.fail(json::msg::missing_field("value"));
        if (!value_read) {
            json::ContentReader cr(held);
            if (!json::Codec<std::string>::read(cr, value)) return r.fail(cr.take_message());
        }
        out = NativePathV1{encoding, std::move(value)};
        return true;
    }

    template <typename R>
    static bool read_array(R& r, NativePathV1& out) {
        typename R::Seq s;
        if (!r.seq_begin(s)) return false;
        int n = r.seq_next(s);
        if (n < 0) return false;
        if (n == 0) return r.fail(json::msg::invalid_length(0, kDescription));
        NativePathEncoding encoding{};
        if (!read_encoding(r, true, encoding)) return false;
        n = r.seq_next(s);
        if (n < 0) return false;
        if (n == 0) return r.fail(json::msg::invalid_length(1, kDescription));
        std::string value;
        if (!json::Codec<std::string>::read(r, value)) return false;
        if (!r.seq_end(s, 2)) return false;
        out = NativePathV1{encoding, std::move(value)};
        return true;
    }
};

using WorkerNativePathCodec = NativePathCodec<PathRoad::worker>;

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

namespace wordmere::json {

// A NativePathV1 read anywhere but from a worker (commands, stored files) takes the command
// records' rule; worker records name `WorkerNativePathCodec` for their path members.
template <>
struct Codec<contracts::wire::NativePathV1>
    : contracts::wire::NativePathCodec<contracts::wire::PathRoad::command> {};

// A stored path has no tag: the value is buffered once and read as a NativePathV1 in either
// form, else as a plain string; when neither fits, "data did not match any variant of untagged
// enum StoredPath" (the alternatives' own messages are dropped). Written as what it holds.
template <>
struct Codec<contracts::wire::StoredPath> {
    template <typename R>
    static bool read(R& r, contracts::wire::StoredPath& out) {
        Content storage;
        const Content* c = r.buffer(storage);
        if (c == nullptr) return false;
        {
            ContentReader cr(*c);
            contracts::wire::NativePathV1 native;
            if (Codec<contracts::wire::NativePathV1>::read(cr, native)) {
                out.value = std::move(native);
                return true;
            }
        }
        ContentReader cr(*c);
        std::string plain;
        if (Codec<std::string>::read(cr, plain)) {
            out.value = std::move(plain);
            return true;
        }
        return r.fail(msg::untagged_mismatch("StoredPath"));
    }
    static void write(Writer& w, const contracts::wire::StoredPath& v) {
        if (const auto* native = std::get_if<contracts::wire::NativePathV1>(&v.value)) {
            Codec<contracts::wire::NativePathV1>::write(w, *native);
        } else {
            w.string(std::get<std::string>(v.value));
        }
    }
    static Value to_value(const contracts::wire::StoredPath& v) {
        if (const auto* native = std::get_if<contracts::wire::NativePathV1>(&v.value)) {
            return Codec<contracts::wire::NativePathV1>::to_value(*native);
        }
        return std::get<std::string>(v.value);
    }
};

}  // namespace wordmere::json
