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
#include "wordmere/contracts/module_id.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error_json.hpp"
#include "wordmere/records/common.hpp"
#include "wordmere/records/envelope.hpp"

namespace wordmere::records {

// Records of the module and worker contracts that cross the command interface too; their JSON
// codecs are the contracts' own.
using contracts::wire::EncodingChoice;
using contracts::wire::NativePathEncoding;
using contracts::wire::NativePathV1;
using contracts::wire::StoredPath;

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

// The request data kind "module identifier": read and written as the module contracts' module
// id member.
inline std::expected<ModuleId, std::string> parse_module_id(std::string_view text) {
    if (auto failure = contracts::module_id_read_failure(text)) {
        return std::unexpected(std::move(*failure));
    }
    return ModuleId{std::string(text)};
}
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
