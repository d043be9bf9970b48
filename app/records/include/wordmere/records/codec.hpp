#pragma once

// What the records add to the JSON engine: the member codecs of the command interface's own
// member types, and the envelope writers.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/records/common.hpp"
#include "wordmere/records/envelope.hpp"

namespace wordmere::records {

// The request data kind "none": null only, named "unit" in messages.
struct UnitCodec {
    template <typename R>
    static bool read(R& r, std::monostate&) {
        if (r.kind() != json::Kind::null) return r.invalid_type("unit");
        r.consume();
        return true;
    }
    static void write(json::Writer& w, const std::monostate&) { w.null(); }
    static Json to_value(const std::monostate&) { return nullptr; }
};

// A semantic version: a string holding one; another kind is named "semver version".
struct SemverCodec {
    template <typename R>
    static bool read(R& r, contracts::Version& out) {
        if (r.kind() != json::Kind::string) return r.invalid_type("semver version");
        auto parsed = contracts::Version::parse(r.string_view());
        r.consume();
        if (!parsed) return r.fail(std::move(parsed.error()));
        out = std::move(*parsed);
        return true;
    }
    static void write(json::Writer& w, const contracts::Version& v) { w.string(v.to_string()); }
    static Json to_value(const contracts::Version& v) { return v.to_string(); }
};
using OptionalSemverCodec = json::OptionalCodec<contracts::Version, SemverCodec>;
using SemverListCodec = json::VectorCodec<contracts::Version, SemverCodec>;

// The message of a text that is no module identifier, as the readers give it.
std::optional<std::string> module_id_failure(std::string_view text);
// A module identifier member: a string that passes `validate_module_id`.
using ModuleIdCodec = json::CheckedString<&module_id_failure>;
using OptionalModuleIdCodec = json::OptionalCodec<std::string, ModuleIdCodec>;

std::expected<ModuleId, std::string> parse_module_id(std::string_view text);
inline std::string format_module_id(const ModuleId& id) {
    return id.value;
}
inline auto describe(json::of<ModuleId>) {
    return json::string_form<ModuleId>(&parse_module_id, &format_module_id);
}

// An unsigned 64-bit count that the messages name "usize".
struct UsizeCodec {
    template <typename R>
    static bool read(R& r, std::uint64_t& out) {
        using U = json::msg::Unexpected;
        switch (r.kind()) {
            case json::Kind::unsigned_integer:
                out = r.get_unsigned();
                return true;
            case json::Kind::negative_integer:
                return r.fail(json::msg::invalid_value(U::integer(r.get_negative()), "usize"));
            default:
                return r.invalid_type("usize");
        }
    }
    static void write(json::Writer& w, std::uint64_t v) { w.unsigned_integer(v); }
    static Json to_value(std::uint64_t v) { return v; }
};

// A string taken as a file path ("path string"). A path holding NUL is refused: every system
// call would stop there, and act on another file than the text names.
struct PathTextCodec {
    template <typename R>
    static bool read(R& r, std::string& out) {
        if (r.kind() != json::Kind::string) return r.invalid_type("path string");
        std::string text = r.take_string();
        if (text.find('\0') != std::string::npos) {
            auto u = json::msg::Unexpected::of(json::msg::Unexpected::What::string);
            u.string = text;
            return r.fail(json::msg::invalid_value(u, "path string"));
        }
        out = std::move(text);
        return true;
    }
    static void write(json::Writer& w, const std::string& v) { w.string(v); }
    static Json to_value(const std::string& v) { return v; }
};

// ---- The error record -------------------------------------------------------------------------

// An optional `error` member read from buffered content: null is none, anything else an
// `AppError` (the record's own codec).
inline json::Read<std::optional<AppError>> app_error_opt_from_json_buffered(
    const json::Content& content) {
    return json::from_content<std::optional<AppError>>(content);
}

// ---- The encoding choice ---------------------------------------------------------------------

using contracts::wire::EncodingChoice;

namespace detail {
struct EncodingAuto {};
struct EncodingManual {
    std::string label;
};
using EncodingForm = std::variant<EncodingAuto, EncodingManual>;
inline auto describe(json::of<EncodingForm>) {
    return json::external<EncodingForm>("EncodingChoice", json::unit<EncodingAuto>("auto"),
                                        json::newtype("manual", &EncodingManual::label));
}
}  // namespace detail

// "auto" (or {"auto": null}), or {"manual": label}.
struct EncodingChoiceCodec {
    template <typename R>
    static bool read(R& r, EncodingChoice& out) {
        detail::EncodingForm form;
        if (!json::read(r, form)) return false;
        out.manual.reset();
        if (auto* m = std::get_if<detail::EncodingManual>(&form)) out.manual = std::move(m->label);
        return true;
    }
    static void write(json::Writer& w, const EncodingChoice& v) {
        json::Codec<detail::EncodingForm>::write(w, form(v));
    }
    static Json to_value(const EncodingChoice& v) { return json::to_value(form(v)); }

  private:
    static detail::EncodingForm form(const EncodingChoice& v) {
        if (v.manual) return detail::EncodingManual{*v.manual};
        return detail::EncodingAuto{};
    }
};
using OptionalEncodingCodec = json::OptionalCodec<EncodingChoice, EncodingChoiceCodec>;

// ---- Module references -----------------------------------------------------------------------

// `ModuleRef` in its object and array forms: `id` a module identifier, `version` a semantic
// version, `target` and `archive_sha256` texts; all four required.
struct ModuleRefCodec {
    struct Form {
        std::string id;
        contracts::Version version;
        std::string target;
        std::string archive_sha256;
        friend auto describe(json::of<Form>) {
            return json::record("ModuleRef", json::required("id", &Form::id).with<ModuleIdCodec>(),
                                json::required("version", &Form::version).with<SemverCodec>(),
                                json::required("target", &Form::target),
                                json::required("archive_sha256", &Form::archive_sha256));
        }
    };
    template <typename R>
    static bool read(R& r, contracts::ModuleRef& out) {
        Form f;
        if (!json::read(r, f)) return false;
        out = contracts::ModuleRef{std::move(f.id), std::move(f.version), std::move(f.target),
                                   std::move(f.archive_sha256)};
        return true;
    }
    static void write(json::Writer& w, const contracts::ModuleRef& v) {
        json::Codec<Form>::write(w, Form{v.id, v.version, v.target, v.archive_sha256});
    }
    static Json to_value(const contracts::ModuleRef& v) {
        return json::to_value(Form{v.id, v.version, v.target, v.archive_sha256});
    }
};
using OptionalModuleRefCodec = json::OptionalCodec<contracts::ModuleRef, ModuleRefCodec>;
using ModuleRefListCodec = json::VectorCodec<contracts::ModuleRef, ModuleRefCodec>;

// ---- Native and stored paths -----------------------------------------------------------------

using contracts::wire::NativePathEncoding;
using contracts::wire::NativePathV1;
using contracts::wire::StoredPath;

namespace detail {
struct UnixBytes {
    std::string value;
};
struct WindowsUtf16 {
    std::string value;
};
using NativePathForm = std::variant<UnixBytes, WindowsUtf16>;
inline auto describe(json::of<NativePathForm>) {
    return json::adjacent<NativePathForm>("NativePathV1", "encoding", "value",
                                          json::newtype("unix_bytes", &UnixBytes::value),
                                          json::newtype("windows_utf16", &WindowsUtf16::value));
}
}  // namespace detail

// `NativePathV1`: {"encoding": ..., "value": ...} in either order, or [encoding, value]. The
// value is not decoded while reading; `NativePathV1::to_path` does that when the path is used.
struct NativePathCodec {
    template <typename R>
    static bool read(R& r, NativePathV1& out) {
        detail::NativePathForm form;
        if (!json::read(r, form)) return false;
        if (auto* u = std::get_if<detail::UnixBytes>(&form)) {
            out = NativePathV1{NativePathEncoding::unix_bytes, std::move(u->value)};
        } else {
            out = NativePathV1{NativePathEncoding::windows_utf16,
                               std::move(std::get<detail::WindowsUtf16>(form).value)};
        }
        return true;
    }
    static void write(json::Writer& w, const NativePathV1& v) {
        json::Codec<detail::NativePathForm>::write(w, form(v));
    }
    static Json to_value(const NativePathV1& v) { return json::to_value(form(v)); }

  private:
    static detail::NativePathForm form(const NativePathV1& v) {
        if (v.encoding == NativePathEncoding::unix_bytes) return detail::UnixBytes{v.value};
        return detail::WindowsUtf16{v.value};
    }
};
using NativePathListCodec = json::VectorCodec<NativePathV1, NativePathCodec>;

namespace detail {
struct NativeStored {
    NativePathV1 path;
};
struct PlainStored {
    std::string text;
};
using StoredPathForm = std::variant<NativeStored, PlainStored>;
inline auto describe(json::of<StoredPathForm>) {
    return json::untagged<StoredPathForm>(
        "StoredPath", json::newtype("", &NativeStored::path).with<NativePathCodec>(),
        json::newtype("", &PlainStored::text));
}
}  // namespace detail

// `StoredPath`: a `NativePathV1` in either form, else a plain string; always written as what it
// holds (a stored job writes only the `NativePathV1` form, see `StoredPath::from_path`).
struct StoredPathCodec {
    template <typename R>
    static bool read(R& r, StoredPath& out) {
        detail::StoredPathForm form;
        if (!json::read(r, form)) return false;
        if (auto* n = std::get_if<detail::NativeStored>(&form)) {
            out.value = std::move(n->path);
        } else {
            out.value = std::move(std::get<detail::PlainStored>(form).text);
        }
        return true;
    }
    static void write(json::Writer& w, const StoredPath& v) {
        if (const auto* n = std::get_if<NativePathV1>(&v.value)) {
            NativePathCodec::write(w, *n);
        } else {
            w.string(std::get<std::string>(v.value));
        }
    }
    static Json to_value(const StoredPath& v) {
        if (const auto* n = std::get_if<NativePathV1>(&v.value))
            return NativePathCodec::to_value(*n);
        return std::get<std::string>(v.value);
    }
};
using StoredPathListCodec = json::VectorCodec<StoredPath, StoredPathCodec>;

// ---- Envelopes -------------------------------------------------------------------------------

namespace detail {
template <typename T>
struct DataCodec {
    using type = json::Codec<T>;
};
template <>
struct DataCodec<std::monostate> {
    using type = UnitCodec;
};
template <>
struct DataCodec<contracts::Version> {
    using type = SemverCodec;
};
template <>
struct DataCodec<NativePathV1> {
    using type = NativePathCodec;
};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <typename T>
auto describe(json::of<ApiRequest<T>>) {
    using A = ApiRequest<T>;
    if constexpr (detail::IsOptional<T>::value) {
        return json::record("ApiRequest", json::required("api_version", &A::api_version),
                            json::optional("data", &A::data));
    } else {
        return json::record(
            "ApiRequest", json::required("api_version", &A::api_version),
            json::required("data", &A::data).template with<typename detail::DataCodec<T>::type>());
    }
}

template <typename T>
json::Read<ApiRequest<T>> read_api_request(const Json& request) {
    return json::from_value<ApiRequest<T>>(request);
}

// The answer data as text: null, a string, a number, a boolean, a JSON value, or a record by its
// own writer.
template <typename T>
void write_answer_data(std::string& out, const T& data) {
    if constexpr (std::is_same_v<T, std::monostate>) {
        out.append("null");
    } else if constexpr (std::is_same_v<T, ForeignAnswer>) {
        if (data) {
            data->write_json(out);
        } else {
            out.append("null");
        }
    } else if constexpr (std::is_same_v<T, std::optional<contracts::ModuleRef>>) {
        json::Writer w(out);
        OptionalModuleRefCodec::write(w, data);
    } else if constexpr (std::is_same_v<T, std::optional<contracts::Version>>) {
        if (data) {
            json::write_string(out, data->to_string());
        } else {
            out.append("null");
        }
    } else {
        json::write_text(out, data);
    }
}

template <typename T>
Json answer_data_value(const T& data) {
    if constexpr (std::is_same_v<T, std::monostate>) {
        return nullptr;
    } else if constexpr (std::is_same_v<T, ForeignAnswer>) {
        return data ? data->to_json_value() : Json(nullptr);
    } else if constexpr (std::is_same_v<T, std::optional<contracts::ModuleRef>>) {
        return OptionalModuleRefCodec::to_value(data);
    } else if constexpr (std::is_same_v<T, std::optional<contracts::Version>>) {
        return data ? Json(data->to_string()) : Json(nullptr);
    } else {
        return json::to_value(data);
    }
}

// The answer envelope as compact text: `api_version`, `data`, `t_service_ms` (shortest form,
// always with a fraction, null when not finite).
template <typename T>
std::string to_response_json(const ApiResponse<T>& response) {
    std::string out;
    out.reserve(128);
    out.append("{\"api_version\":");
    json::write_unsigned(out, response.api_version);
    out.append(",\"data\":");
    write_answer_data(out, response.data);
    out.append(",\"t_service_ms\":");
    json::write_float(out, response.t_service_ms);
    out.push_back('}');
    return out;
}

// The answer envelope as a JSON value, for the module API.
template <typename T>
Json to_response_value(const ApiResponse<T>& response) {
    Json out = Json::object();
    out["api_version"] = response.api_version;
    out["data"] = answer_data_value(response.data);
    out["t_service_ms"] =
        std::isfinite(response.t_service_ms) ? Json(response.t_service_ms) : Json(nullptr);
    return out;
}

}  // namespace wordmere::records
