#pragma once

// ================================================================================================
// The record engine: every JSON record of the system is declared once, in a few lines, and gets
// all of its readers and writers from that declaration. The rules live here and nowhere else.
//
// 1. Declaring a record. Give the struct a `describe` function found by argument-dependent lookup
//    (a hidden friend, or a free function in the record's namespace). List the members in
//    declaration order — that order is the array form, the order of text output and the order in
//    which a missing member is looked for:
//
//      struct PageRequest {
//          std::optional<std::string> after;
//          std::uint32_t limit = 0;
//          friend auto describe(json::of<PageRequest>) {
//              return json::record("PageRequest",
//                                  json::optional("after", &PageRequest::after),
//                                  json::required("limit", &PageRequest::limit));
//          }
//      };
//
//    Presence of a member:
//      json::required(name, &T::m)           must be present (object form) / have its element
//      json::optional(name, &T::m)           a std::optional: absent or null is none; in the array
//                                            form its element is still needed (null allowed)
//      json::defaulted(name, &T::m[, value]) absent takes `value` (default: T{}); may be left off
//                                            the end of the array form. Null is NOT absent: a
//                                            defaulted std::optional accepts null, a bool does not.
//      json::flatten(&T::m)                  a record or internally tagged enum whose members stand
//                                            beside this record's own (object form only)
//    Writing (optional; default is "always written", none as null):
//      .skip_if_none() .skip_if_empty() .skip_if_false() .skip_if(pred)
//    A member read and written by another codec than its type's: .with<SomeCodec>()
//    (e.g. json::CheckedString<check>, json::MapCodec<K, V, KeyCodec, ValueCodec>).
//    The record of a variant (named in messages "struct variant E::V") uses
//    json::variant_record("E::V", ...). A record without members: json::record<T>("Name").
//
// 2. Declaring an enum.
//    Plain (values 0..N-1 in declaration order): a string, or {"name": null}:
//      enum class ZoneKind { definition, translation };
//      inline auto describe(json::of<ZoneKind>) {
//          return json::enumeration<ZoneKind>("ZoneKind", "definition", "translation");
//      }
//    Enums with data are a std::variant of distinct alternative types (a unit alternative is an
//    empty struct); name the alternatives in the enum's declaration order:
//      json::external<V>("EncodingChoice", json::unit<Auto>("auto"),
//                        json::newtype<Manual>("manual", &Manual::label))   "auto" | {"manual":x}
//      json::internal<V>("Input", "kind", json::newtype<Password>("password"), ...)
//                                                    {"kind":"password", ...Password's members}
//      json::adjacent<V>("SearchScope", "type", "value", json::unit<All>("all"),
//                        json::newtype<Group>("group", &Group::id))     {"type":"group","value":x}
//      json::untagged<V>("StoredPath", json::newtype<Native>(""),
//                        json::newtype<Plain>("", &Plain::text))     the first that reads wins
//    newtype<A>(name) carries A itself (a record, typically); newtype<A>(name, &A::m) carries A::m.
//    A type read from and written as a checked JSON string (semantic versions, ids):
//      inline auto describe(json::of<SemVer>) { return json::string_form<SemVer>(parse, format); }
//    with `std::expected<SemVer, std::string> parse(std::string_view)` (the error is the message)
//    and `std::string format(const SemVer&)`; such types also serve as map keys.
//
// 3. Reading. Each returns json::Read<T> = std::expected<T, json::ReadError>:
//      json::from_value<T>(const json::Value&)   a JSON value (command and module API arguments)
//      json::from_content<T>(const json::Content&) buffered content
//      json::from_text<T>(std::string_view)      a whole JSON text (stored records, files):
//                                                repeated members fail, positions are kept, only
//                                                white space may follow
//      json::from_chunks<T>(TextReader::Chunks)  the same, streamed chunk by chunk
//      json::read<T>(text_reader)                one value at a TextReader's position (streams);
//                                                json::read(any_reader, out) inside codecs
//    ReadError::message is the exact failure text; ReadError::text() adds " at line L column C".
//    Convert a failure with AppError::invalid_data(error) or your own code.
//
// 4. Writing (never fails):
//      json::to_text(x) / json::write_text(out, x)   compact text, members in declaration order
//      json::to_text_pretty(x)                       indented by two spaces, ": " after names
//      json::to_value(x)                             a JSON value (members then in name order)
//
// 5. Parsing JSON text into a value: json::parse_value (last repeated name wins),
//    json::parse_strict (repeated names refused: signed and outside documents),
//    json::parse_content (reader.hpp). Writing a value: json::to_text(value) (writer.hpp).
//
// Member types understood out of the box: std::string, bool, the integer types (u8..u64,
// i8..i64: ranges checked, no conversion from floats or strings), double, json::Value (any JSON),
// std::optional, std::vector, std::set (repeats merge; written sorted), std::map (later repeated
// key wins; written sorted), and every described type.
// ================================================================================================

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "wordmere/json/content.hpp"
#include "wordmere/json/reader.hpp"
#include "wordmere/json/value.hpp"
#include "wordmere/json/writer.hpp"

namespace wordmere::json {

// The tag through which `describe` is found.
template <typename T>
struct of {};

// Read and written by `Codec<T>`: `template <class R> static bool read(R&, T&)`,
// `static void write(Writer&, const T&)`, `static Value to_value(const T&)`.
template <typename T, typename = void>
struct Codec;

namespace detail {

void describe();  // lets unqualified calls below go on to argument-dependent lookup

template <typename T>
concept Described = requires {
    describe(of<T>{});
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

inline std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return npos;
}

// Calls f(std::get<I>(t)) for the element whose index is `i`; returns what f returned.
template <typename Tuple, typename F>
bool with_element(const Tuple& t, std::size_t i, F&& f) {
    bool result = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((I == i ? (result = f(std::get<I>(t)), true) : false) || ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
    return result;
}

// Calls f(element) in order until one returns false.
template <typename Tuple, typename F>
bool all_elements(const Tuple& t, F&& f) {
    return std::apply([&](const auto&... e) { return (f(e) && ...); }, t);
}

template <typename R>
bool buffer_into(R& r, Content& out) {
    const Content* b = r.buffer(out);
    if (b == nullptr) return false;
    if (b != &out) out = *b;
    return true;
}

// A unit value: null (from buffered content also an empty object).
template <typename R>
bool read_unit(R& r, std::string_view expected) {
    const Kind k = r.kind();
    if (k == Kind::null) {
        r.consume();
        return true;
    }
    if constexpr (R::source == Source::content) {
        if (k == Kind::object && r.size() == 0) return true;
    }
    return r.invalid_type(expected);
}

// A variant name or tag value: a string; from buffered content also the variant's index.
template <typename R>
bool read_identifier(R& r, std::span<const std::string_view> names, std::size_t& index) {
    const Kind k = r.kind();
    if (k == Kind::string) {
        const auto name = r.string_view();
        const auto i = find_name(names, name);
        if (i == npos) return r.fail(msg::unknown_variant(name, names));
        r.consume();
        index = i;
        return true;
    }
    if constexpr (R::source == Source::content) {
        if (k == Kind::unsigned_integer) {
            const auto u = r.get_unsigned();
            if (u >= names.size()) {
                return r.fail(msg::invalid_value(msg::Unexpected::integer(u),
                                                 msg::variant_index(names.size())));
            }
            index = static_cast<std::size_t>(u);
            return true;
        }
    }
    return r.invalid_type("variant identifier");
}

// An externally tagged enum: "name", or {"name": data} (data null for a unit variant).
// `has_data(i)` says whether variant i carries data; `read_data(r, i)` reads it.
template <typename R, typename HasData, typename ReadData>
bool read_external(R& r, std::span<const std::string_view> names, HasData has_data,
                   ReadData read_data, std::size_t& index) {
    using W = msg::Unexpected::What;
    const Kind k = r.kind();
    if (k == Kind::string) {
        const auto name = r.string_view();
        const auto i = find_name(names, name);
        if (i == npos) return r.fail(msg::unknown_variant(name, names));
        r.consume();
        if (has_data(i)) {
            return r.fail(
                msg::invalid_type(msg::Unexpected::of(W::unit_variant), "newtype variant"));
        }
        index = i;
        return true;
    }
    if (k == Kind::object) {
        if constexpr (R::source != Source::text) {
            if (r.size() != 1) {
                return r.fail(
                    msg::invalid_value(msg::Unexpected::of(W::map), "map with a single key"));
            }
        }
        typename R::Map m;
        if (!r.map_begin(m)) return false;
        std::string_view name;
        const int n = r.map_next(m, name);
        if (n < 0) return false;
        if (n == 0) return r.fail("expected value");
        const auto i = find_name(names, name);
        if (i == npos) return r.fail(msg::unknown_variant(name, names));
        index = i;
        if (has_data(i)) {
            if (!read_data(r, i)) return false;
        } else if (!read_unit(r, "unit")) {
            return false;
        }
        return r.map_close(m);
    }
    if constexpr (R::source == Source::text) {
        if (k == Kind::failed) return false;
        return r.fail("expected value");
    } else {
        return r.invalid_type("string or map");
    }
}

inline std::string camel_case(std::string_view snake) {
    std::string out;
    bool upper = true;
    for (const char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out;
}

template <typename T>
std::string integer_name() {
    std::string n = std::is_signed_v<T> ? "i" : "u";
    n += std::to_string(sizeof(T) * 8);
    return n;
}

}  // namespace detail

// ------------------------------------------------------------------------------------------------
// Member codecs of the standard types.

template <>
struct Codec<std::string> {
    template <typename R>
    static bool read(R& r, std::string& out) {
        if (r.kind() != Kind::string) return r.invalid_type("a string");
        out = r.take_string();
        return true;
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Value to_value(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
    template <typename R>
    static bool read(R& r, bool& out) {
        if (r.kind() != Kind::boolean) return r.invalid_type("a boolean");
        out = r.get_bool();
        return true;
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Value to_value(bool v) { return v; }
};

template <typename I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    template <typename R>
    static bool read(R& r, I& out) {
        static const std::string name = detail::integer_name<I>();
        switch (r.kind()) {
            case Kind::unsigned_integer: {
                const auto u = r.get_unsigned();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                    return r.fail(msg::invalid_value(msg::Unexpected::integer(u), name));
                }
                out = static_cast<I>(u);
                return true;
            }
            case Kind::negative_integer: {
                const auto i = r.get_negative();
                if constexpr (std::is_unsigned_v<I>) {
                    return r.fail(msg::invalid_value(msg::Unexpected::integer(i), name));
                } else {
                    if (i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                        return r.fail(msg::invalid_value(msg::Unexpected::integer(i), name));
                    }
                    out = static_cast<I>(i);
                    return true;
                }
            }
            default:
                return r.invalid_type(name);
        }
    }
    static void write(Writer& w, I v) {
        if constexpr (std::is_unsigned_v<I>) {
            w.unsigned_integer(v);
        } else {
            w.signed_integer(v);
        }
    }
    static Value to_value(I v) {
        if constexpr (std::is_unsigned_v<I>) {
            return static_cast<std::uint64_t>(v);
        } else {
            if (v >= 0) return static_cast<std::uint64_t>(v);
            return static_cast<std::int64_t>(v);
        }
    }
};

template <>
struct Codec<double> {
    template <typename R>
    static bool read(R& r, double& out) {
        switch (r.kind()) {
            case Kind::unsigned_integer:
                out = static_cast<double>(r.get_unsigned());
                return true;
            case Kind::negative_integer:
                out = static_cast<double>(r.get_negative());
                return true;
            case Kind::floating:
                out = r.get_float();
                return true;
            default:
                return r.invalid_type("f64");
        }
    }
    static void write(Writer& w, double v) { w.floating(v); }
    static Value to_value(double v) {
        if (!std::isfinite(v)) return nullptr;
        return v;
    }
};

// Any JSON value, unconverted.
template <>
struct Codec<Value> {
    template <typename R>
    static bool read(R& r, Value& out) {
        if (r.kind() == Kind::failed) return false;
        return r.take_value(out);
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
    static Value to_value(const Value& v) { return v; }
};

template <typename T, typename Inner = Codec<T>>
struct OptionalCodec {
    template <typename R>
    static bool read(R& r, std::optional<T>& out) {
        if (r.kind() == Kind::null) {
            r.consume();
            out.reset();
            return true;
        }
        return Inner::read(r, out.emplace());
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Inner::write(w, *v);
        } else {
            w.null();
        }
    }
    static Value to_value(const std::optional<T>& v) {
        return v ? Value(Inner::to_value(*v)) : Value(nullptr);
    }
};
template <typename T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

template <typename T, typename Elem = Codec<T>>
struct VectorCodec {
    template <typename R>
    static bool read(R& r, std::vector<T>& out) {
        if (r.kind() != Kind::array) return r.invalid_type("a sequence");
        out.clear();
        typename R::Seq s;
        if (!r.seq_begin(s)) return false;
        for (;;) {
            const int n = r.seq_next(s);
            if (n <= 0) return n == 0;
            if (!Elem::read(r, out.emplace_back())) return false;
        }
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v)
            Elem::write(w, e);
        w.end_array();
    }
    static Value to_value(const std::vector<T>& v) {
        Value out = Value::array();
        auto& arr = out.get_ref<Value::array_t&>();
        arr.reserve(v.size());
        for (const auto& e : v)
            arr.push_back(Elem::to_value(e));
        return out;
    }
};
template <typename T>
struct Codec<std::vector<T>> : VectorCodec<T> {};

// Repeated elements merge; written in the set's order.
template <typename T, typename Elem = Codec<T>>
struct SetCodec {
    template <typename R>
    static bool read(R& r, std::set<T>& out) {
        if (r.kind() != Kind::array) return r.invalid_type("a sequence");
        out.clear();
        typename R::Seq s;
        if (!r.seq_begin(s)) return false;
        for (;;) {
            const int n = r.seq_next(s);
            if (n <= 0) return n == 0;
            T e{};
            if (!Elem::read(r, e)) return false;
            out.insert(std::move(e));
        }
    }
    static void write(Writer& w, const std::set<T>& v) {
        w.begin_array();
        for (const auto& e : v)
            Elem::write(w, e);
        w.end_array();
    }
    static Value to_value(const std::set<T>& v) {
        Value out = Value::array();
        for (const auto& e : v)
            out.push_back(Elem::to_value(e));
        return out;
    }
};
template <typename T>
struct Codec<std::set<T>> : SetCodec<T> {};

// Map keys: `read_key(r, name, out)` and `key_name(k)`.
struct PlainKey {
    template <typename R>
    static bool read_key(R&, std::string_view name, std::string& out) {
        out = name;
        return true;
    }
    static const std::string& key_name(const std::string& k) { return k; }
};

// A later repeated key replaces the earlier; written in the map's (byte) order.
template <typename K, typename V, typename Key = PlainKey, typename Val = Codec<V>>
struct MapCodec {
    template <typename R>
    static bool read(R& r, std::map<K, V>& out) {
        if (r.kind() != Kind::object) return r.invalid_type("a map");
        out.clear();
        typename R::Map m;
        if (!r.map_begin(m)) return false;
        std::string_view name;
        for (;;) {
            const int n = r.map_next(m, name);
            if (n <= 0) return n == 0;
            K k{};
            if (!Key::read_key(r, name, k)) return false;
            V v{};
            if (!Val::read(r, v)) return false;
            out.insert_or_assign(std::move(k), std::move(v));
        }
    }
    static void write(Writer& w, const std::map<K, V>& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(Key::key_name(k));
            Val::write(w, e);
        }
        w.end_object();
    }
    static Value to_value(const std::map<K, V>& v) {
        Value out = Value::object();
        auto& obj = out.get_ref<Value::object_t&>();
        for (const auto& [k, e] : v)
            obj.insert_or_assign(std::string(Key::key_name(k)), Val::to_value(e));
        return out;
    }
};
template <typename K, typename V>
struct Codec<std::map<K, V>>
    : MapCodec<K, V, std::conditional_t<std::is_same_v<K, std::string>, PlainKey, Codec<K>>> {};

// A text member with a check of its own: `Check(text)` gives the failure's message, or nothing
// when the text is acceptable. Usable as a map key codec too.
template <auto Check>
struct CheckedString {
    template <typename R>
    static bool read(R& r, std::string& out) {
        if (r.kind() != Kind::string) return r.invalid_type("a string");
        out = r.take_string();
        if (std::optional<std::string> failure = Check(std::string_view(out))) {
            return r.fail(std::move(*failure));
        }
        return true;
    }
    template <typename R>
    static bool read_key(R& r, std::string_view name, std::string& out) {
        if (std::optional<std::string> failure = Check(name)) return r.fail(std::move(*failure));
        out = name;
        return true;
    }
    static const std::string& key_name(const std::string& k) { return k; }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Value to_value(const std::string& v) { return v; }
};

// ------------------------------------------------------------------------------------------------
// Descriptors.

enum class Presence : std::uint8_t { required, optional, defaulted };

template <typename C, typename M, typename FC = Codec<M>>
struct Field {
    using class_type = C;
    using member_type = M;
    using codec = FC;
    static constexpr bool is_flatten = false;

    std::string_view name;
    M C::*member;
    Presence presence = Presence::required;
    M fallback{};
    bool (*omit)(const M&) = nullptr;

    template <typename Other>
    Field<C, M, Other> with() const {
        return Field<C, M, Other>{name, member, presence, fallback, omit};
    }
    Field skip_if(bool (*pred)(const M&)) const {
        Field f = *this;
        f.omit = pred;
        return f;
    }
    Field skip_if_none() const {
        return skip_if([](const M& v) { return !v.has_value(); });
    }
    Field skip_if_empty() const {
        return skip_if([](const M& v) { return v.empty(); });
    }
    Field skip_if_false() const {
        return skip_if([](const M& v) { return !v; });
    }
};

template <typename C, typename M>
struct Flatten {
    using class_type = C;
    using member_type = M;
    static constexpr bool is_flatten = true;
    std::string_view name;  // empty: a flattened member has no name of its own
    M C::*member;
};

template <typename C, typename M>
Field<C, M> required(std::string_view name, M C::*member) {
    return Field<C, M>{name, member, Presence::required};
}
template <typename C, typename M>
Field<C, M> optional(std::string_view name, M C::*member) {
    static_assert(detail::is_optional<M>::value, "an optional member is a std::optional");
    return Field<C, M>{name, member, Presence::optional};
}
template <typename C, typename M>
Field<C, M> defaulted(std::string_view name, M C::*member, std::type_identity_t<M> fallback = {}) {
    return Field<C, M>{name, member, Presence::defaulted, std::move(fallback)};
}
template <typename C, typename M>
Flatten<C, M> flatten(M C::*member) {
    return Flatten<C, M>{{}, member};
}

template <typename T, typename... F>
struct RecordDesc {
    static constexpr bool has_flatten = (F::is_flatten || ... || false);
    static constexpr std::size_t count = sizeof...(F);
    static_assert(count <= 64, "a record has at most 64 members");
    static constexpr std::array<bool, count> flattened = {F::is_flatten...};

    std::string name;
    std::string description;        // "struct X"
    std::string array_description;  // "struct X with N elements"
    std::tuple<F...> fields;
    // Filled once by make_record: the members' names (empty for a flattened member), and whether
    // no name is given twice (only then may a lookup start elsewhere than at the first member).
    std::array<std::string_view, count> names{};
    bool names_distinct = true;

    // The index of the member named `key`, or -1; flattened members have no name. Members mostly
    // arrive in declaration order, so the one at `expected` (the member after the one found last)
    // is tried first: one comparison per member for text this system wrote.
    int find(std::string_view key, std::size_t expected = 0) const {
        if (names_distinct && expected < count && !flattened[expected] &&
            same_name(names[expected], key)) {
            return static_cast<int>(expected);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!flattened[i] && same_name(names[i], key)) return static_cast<int>(i);
        }
        return -1;
    }

  private:
    static bool same_name(std::string_view a, std::string_view b) {
        return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
    }
};

namespace detail {
template <typename T, typename... F>
RecordDesc<T, F...> make_record(std::string prefix, std::string_view name, F... fields) {
    const std::size_t n = (std::size_t{0} + ... + (F::is_flatten ? 0 : 1));
    RecordDesc<T, F...> d{
        std::string(name), prefix + std::string(name), {}, {std::move(fields)...}};
    d.array_description =
        d.description + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
    std::apply([&](const auto&... f) { d.names = {std::string_view(f.name)...}; }, d.fields);
    for (std::size_t i = 0; i < d.count; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!d.flattened[i] && !d.flattened[j] && d.names[i] == d.names[j])
                d.names_distinct = false;
        }
    }
    return d;
}
}  // namespace detail

template <typename F0, typename... F>
auto record(std::string_view name, F0 first, F... fields) {
    return detail::make_record<typename F0::class_type>("struct ", name, std::move(first),
                                                        std::move(fields)...);
}
template <typename T>
auto record(std::string_view name) {
    return detail::make_record<T>("struct ", name);
}
// The record of an enum variant with members: messages name it "struct variant E::V".
template <typename F0, typename... F>
auto variant_record(std::string_view qualified_name, F0 first, F... fields) {
    return detail::make_record<typename F0::class_type>("struct variant ", qualified_name,
                                                        std::move(first), std::move(fields)...);
}

template <typename E, std::size_t N>
struct EnumDesc {
    std::string_view name;
    std::array<std::string_view, N> names;
};
// A plain enum whose values are 0..N-1 in the order of `names`.
template <typename E, typename... S>
EnumDesc<E, sizeof...(S)> enumeration(std::string_view name, S... names) {
    static_assert(std::is_enum_v<E>);
    return EnumDesc<E, sizeof...(S)>{name, {std::string_view(names)...}};
}

template <typename T>
struct StringForm {
    std::expected<T, std::string> (*parse)(std::string_view);
    std::string (*format)(const T&);
};
template <typename T>
StringForm<T> string_form(std::expected<T, std::string> (*parse)(std::string_view),
                          std::string (*format)(const T&)) {
    return StringForm<T>{parse, format};
}

// Alternatives of an enum with data.
template <typename A>
struct Unit {
    using alt_type = A;
    static constexpr bool has_data = false;
    std::string_view name;
};
template <typename A, typename FC = Codec<A>>
struct Newtype {
    using alt_type = A;
    using data_type = A;
    using codec = FC;
    static constexpr bool has_data = true;
    std::string_view name;
    static A& data(A& a) { return a; }
    static const A& data(const A& a) { return a; }
    template <typename Other>
    Newtype<A, Other> with() const {
        return {name};
    }
};
template <typename A, typename D, typename FC = Codec<D>>
struct NewtypeMember {
    using alt_type = A;
    using data_type = D;
    using codec = FC;
    static constexpr bool has_data = true;
    std::string_view name;
    D A::*member;
    D& data(A& a) const { return a.*member; }
    const D& data(const A& a) const { return a.*member; }
    template <typename Other>
    NewtypeMember<A, D, Other> with() const {
        return {name, member};
    }
};

template <typename A>
Unit<A> unit(std::string_view name) {
    return Unit<A>{name};
}
template <typename A>
Newtype<A> newtype(std::string_view name) {
    return Newtype<A>{name};
}
template <typename A, typename D>
NewtypeMember<A, D> newtype(std::string_view name, D A::*member) {
    return NewtypeMember<A, D>{name, member};
}

enum class Tagging : std::uint8_t { external, internal, adjacent, untagged };

template <typename V, Tagging G, typename... Alts>
struct TaggedDesc {
    static constexpr std::size_t count = sizeof...(Alts);
    static constexpr std::array<bool, count> data = {Alts::has_data...};

    std::string name;
    std::string tag;
    std::string content;
    std::string description;
    std::tuple<Alts...> alts;
    std::array<std::string_view, count> names;
    std::array<std::string, count> unit_texts;  // "unit variant E::V"
};

namespace detail {
template <typename V, Tagging G, typename... Alts>
TaggedDesc<V, G, Alts...> make_tagged(std::string_view name, std::string_view tag,
                                      std::string_view content, std::string description,
                                      Alts... alts) {
    TaggedDesc<V, G, Alts...> d{std::string(name),
                                std::string(tag),
                                std::string(content),
                                std::move(description),
                                {alts...},
                                {alts.name...},
                                {}};
    for (std::size_t i = 0; i < d.count; ++i) {
        d.unit_texts[i] = "unit variant " + d.name + "::" + camel_case(d.names[i]);
    }
    return d;
}
}  // namespace detail

template <typename V, typename... Alts>
auto external(std::string_view name, Alts... alts) {
    return detail::make_tagged<V, Tagging::external>(name, {}, {}, "enum " + std::string(name),
                                                     alts...);
}
template <typename V, typename... Alts>
auto internal(std::string_view name, std::string_view tag, Alts... alts) {
    return detail::make_tagged<V, Tagging::internal>(
        name, tag, {}, "internally tagged enum " + std::string(name), alts...);
}
template <typename V, typename... Alts>
auto adjacent(std::string_view name, std::string_view tag, std::string_view content, Alts... alts) {
    return detail::make_tagged<V, Tagging::adjacent>(
        name, tag, content, "adjacently tagged enum " + std::string(name), alts...);
}
template <typename V, typename... Alts>
auto untagged(std::string_view name, Alts... alts) {
    return detail::make_tagged<V, Tagging::untagged>(name, {}, {},
                                                     "untagged enum " + std::string(name), alts...);
}

// ------------------------------------------------------------------------------------------------
// Codecs of described types.

template <typename T, typename D>
struct DescribedCodec;

template <typename T>
struct Codec<T, std::enable_if_t<detail::Described<T>>>
    : DescribedCodec<T, decltype(describe(of<T>{}))> {};

namespace detail {
template <typename T>
const auto& descriptor() {
    static const auto d = describe(of<T>{});
    return d;
}
}  // namespace detail

template <typename T, typename... F>
struct DescribedCodec<T, RecordDesc<T, F...>> {
    using Desc = RecordDesc<T, F...>;

    template <typename R>
    static bool read(R& r, T& out) {
        const Desc& d = detail::descriptor<T>();
        const Kind k = r.kind();
        if (k == Kind::object) return read_object(r, out, d);
        if constexpr (!Desc::has_flatten) {
            if (k == Kind::array) return read_array(r, out, d);
        }
        return r.invalid_type(d.description);
    }

    static void write(Writer& w, const T& v) {
        w.begin_object();
        write_fields(w, v);
        w.end_object();
    }
    static void write_fields(Writer& w, const T& v) {
        std::apply([&](const auto&... f) { (write_field(w, v, f), ...); },
                   detail::descriptor<T>().fields);
    }
    static Value to_value(const T& v) {
        Value out = Value::object();
        add_fields(out, v);
        return out;
    }
    static void add_fields(Value& out, const T& v) {
        std::apply([&](const auto&... f) { (add_field(out, v, f), ...); },
                   detail::descriptor<T>().fields);
    }

  private:
    template <typename R>
    static bool read_object(R& r, T& out, const Desc& d) {
        typename R::Map m;
        if (!r.map_begin(m)) return false;
        std::uint64_t seen = 0;
        [[maybe_unused]] Content rest = Content::make_object();
        std::string_view key;
        std::size_t expected = 0;  // the member after the one read last
        for (;;) {
            const int n = r.map_next(m, key);
            if (n < 0) return false;
            if (n == 0) break;
            const int index = d.find(key, expected);
            if (index < 0) {
                if constexpr (Desc::has_flatten) {
                    rest.names.emplace_back(key);
                    if (!detail::buffer_into(r, rest.items.emplace_back())) return false;
                } else if (!r.skip()) {
                    return false;
                }
                continue;
            }
            expected = static_cast<std::size_t>(index) + 1;
            const std::uint64_t bit = std::uint64_t{1} << index;
            // A repeated member fails before its value is read.
            if ((seen & bit) != 0) return r.fail(msg::duplicate_field(key));
            seen |= bit;
            const bool ok =
                detail::with_element(d.fields, static_cast<std::size_t>(index),
                                     [&](const auto& f) { return read_member(r, out, f); });
            if (!ok) return false;
        }
        // Missing members are reported in declaration order, the first one only.
        std::size_t i = 0;
        return detail::all_elements(d.fields, [&](const auto& f) {
            const bool was_seen = (seen >> i++ & 1) != 0;
            using Fd = std::decay_t<decltype(f)>;
            if constexpr (Fd::is_flatten) {
                using M = typename Fd::member_type;
                ContentReader cr(rest);
                if (!Codec<M>::read(cr, out.*(f.member))) return r.fail(cr.take_message());
                return true;
            } else {
                if (was_seen) return true;
                switch (f.presence) {
                    case Presence::required:
                        return r.fail(msg::missing_field(f.name));
                    case Presence::defaulted:
                        out.*(f.member) = f.fallback;
                        return true;
                    case Presence::optional:
                        out.*(f.member) = {};
                        return true;
                }
                return true;
            }
        });
    }

    template <typename R>
    static bool read_array(R& r, T& out, const Desc& d) {
        typename R::Seq s;
        if (!r.seq_begin(s)) return false;
        std::size_t position = 0;
        const bool ok = detail::all_elements(d.fields, [&](const auto& f) {
            const int n = r.seq_next(s);
            if (n < 0) return false;
            if (n == 0) {
                // Trailing defaulted members may be left off; anything else needs its element.
                if (f.presence == Presence::defaulted) {
                    out.*(f.member) = f.fallback;
                    ++position;
                    return true;
                }
                return r.fail(msg::invalid_length(position, d.array_description));
            }
            ++position;
            return read_member(r, out, f);
        });
        if (!ok) return false;
        return r.seq_end(s, position);
    }

    template <typename R, typename Fd>
    static bool read_member(R& r, T& out, const Fd& f) {
        if constexpr (Fd::is_flatten) {
            return false;  // never matched by name
        } else {
            return Fd::codec::read(r, out.*(f.member));
        }
    }

    template <typename Fd>
    static void write_field(Writer& w, const T& v, const Fd& f) {
        if constexpr (Fd::is_flatten) {
            Codec<typename Fd::member_type>::write_fields(w, v.*(f.member));
        } else {
            if (f.omit != nullptr && f.omit(v.*(f.member))) return;
            w.key(f.name);
            Fd::codec::write(w, v.*(f.member));
        }
    }
    template <typename Fd>
    static void add_field(Value& out, const T& v, const Fd& f) {
        if constexpr (Fd::is_flatten) {
            Codec<typename Fd::member_type>::add_fields(out, v.*(f.member));
        } else {
            if (f.omit != nullptr && f.omit(v.*(f.member))) return;
            out.get_ref<Value::object_t&>().insert_or_assign(std::string(f.name),
                                                             Fd::codec::to_value(v.*(f.member)));
        }
    }
};

template <typename E, std::size_t N>
struct DescribedCodec<E, EnumDesc<E, N>> {
    template <typename R>
    static bool read(R& r, E& out) {
        const auto& d = detail::descriptor<E>();
        std::size_t index = 0;
        if (!detail::read_external(
                r, d.names, [](std::size_t) { return false; }, [](R&, std::size_t) { return true; },
                index)) {
            return false;
        }
        out = static_cast<E>(index);
        return true;
    }
    static std::string_view name(E v) {
        const auto i = static_cast<std::size_t>(v);
        return i < N ? detail::descriptor<E>().names[i] : std::string_view();
    }
    static void write(Writer& w, E v) { w.string(name(v)); }
    static Value to_value(E v) { return std::string(name(v)); }
};

template <typename T>
struct DescribedCodec<T, StringForm<T>> {
    template <typename R>
    static bool read(R& r, T& out) {
        if (r.kind() != Kind::string) return r.invalid_type("a string");
        auto parsed = detail::descriptor<T>().parse(r.string_view());
        r.consume();
        if (!parsed) return r.fail(std::move(parsed.error()));
        out = std::move(*parsed);
        return true;
    }
    template <typename R>
    static bool read_key(R& r, std::string_view name, T& out) {
        auto parsed = detail::descriptor<T>().parse(name);
        if (!parsed) return r.fail(std::move(parsed.error()));
        out = std::move(*parsed);
        return true;
    }
    static std::string key_name(const T& v) { return detail::descriptor<T>().format(v); }
    static void write(Writer& w, const T& v) { w.string(detail::descriptor<T>().format(v)); }
    static Value to_value(const T& v) { return detail::descriptor<T>().format(v); }
};

template <typename V, Tagging G, typename... Alts>
struct DescribedCodec<V, TaggedDesc<V, G, Alts...>> {
    using Desc = TaggedDesc<V, G, Alts...>;
    static constexpr std::size_t N = sizeof...(Alts);

    template <typename R>
    static bool read(R& r, V& out) {
        const Desc& d = detail::descriptor<V>();
        if constexpr (G == Tagging::external) {
            return read_external(r, out, d);
        } else if constexpr (G == Tagging::internal) {
            return read_internal(r, out, d);
        } else if constexpr (G == Tagging::adjacent) {
            return read_adjacent(r, out, d);
        } else {
            return read_untagged(r, out, d);
        }
    }

    static void write(Writer& w, const V& v) {
        const Desc& d = detail::descriptor<V>();
        visit_alt(v, [&](const auto& alt, const auto& a) {
            using Alt = std::decay_t<decltype(alt)>;
            if constexpr (G == Tagging::external) {
                if constexpr (!Alt::has_data) {
                    w.string(alt.name);
                } else {
                    w.begin_object();
                    w.key(alt.name);
                    Alt::codec::write(w, alt.data(a));
                    w.end_object();
                }
            } else if constexpr (G == Tagging::internal) {
                w.begin_object();
                write_fields_of(w, d, alt, a);
                w.end_object();
            } else if constexpr (G == Tagging::adjacent) {
                w.begin_object();
                w.key(d.tag);
                w.string(alt.name);
                if constexpr (Alt::has_data) {
                    w.key(d.content);
                    Alt::codec::write(w, alt.data(a));
                }
                w.end_object();
            } else {
                if constexpr (Alt::has_data) {
                    Alt::codec::write(w, alt.data(a));
                } else {
                    w.null();
                }
            }
        });
    }

    static Value to_value(const V& v) {
        const Desc& d = detail::descriptor<V>();
        Value out;
        visit_alt(v, [&](const auto& alt, const auto& a) {
            using Alt = std::decay_t<decltype(alt)>;
            if constexpr (G == Tagging::external) {
                if constexpr (!Alt::has_data) {
                    out = std::string(alt.name);
                } else {
                    out = Value::object();
                    out[std::string(alt.name)] = Alt::codec::to_value(alt.data(a));
                }
            } else if constexpr (G == Tagging::internal) {
                out = Value::object();
                add_fields_of(out, d, alt, a);
            } else if constexpr (G == Tagging::adjacent) {
                out = Value::object();
                out[d.tag] = std::string(alt.name);
                if constexpr (Alt::has_data) out[d.content] = Alt::codec::to_value(alt.data(a));
            } else {
                if constexpr (Alt::has_data) {
                    out = Alt::codec::to_value(alt.data(a));
                } else {
                    out = nullptr;
                }
            }
        });
        return out;
    }

    // An internally tagged enum flattened into a record: the tag, then the variant's members.
    static void write_fields(Writer& w, const V& v) {
        const Desc& d = detail::descriptor<V>();
        visit_alt(v, [&](const auto& alt, const auto& a) { write_fields_of(w, d, alt, a); });
    }
    static void add_fields(Value& out, const V& v) {
        const Desc& d = detail::descriptor<V>();
        visit_alt(v, [&](const auto& alt, const auto& a) { add_fields_of(out, d, alt, a); });
    }

  private:
    template <typename A, std::size_t I = 0>
    static constexpr std::size_t alt_index() {
        if constexpr (I == N) {
            static_assert(I != N, "a variant alternative has no descriptor");
            return I;
        } else if constexpr (std::is_same_v<
                                 typename std::tuple_element_t<I, std::tuple<Alts...>>::alt_type,
                                 A>) {
            return I;
        } else {
            return alt_index<A, I + 1>();
        }
    }

    // Calls f(alt descriptor, held alternative) for the alternative `v` holds.
    template <typename F>
    static void visit_alt(const V& v, F&& f) {
        const Desc& d = detail::descriptor<V>();
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                f(std::get<alt_index<A>()>(d.alts), a);
            },
            v);
    }

    template <typename Alt, typename A>
    static void write_fields_of(Writer& w, const Desc& d, const Alt& alt, const A& a) {
        w.key(d.tag);
        w.string(alt.name);
        if constexpr (Alt::has_data) Alt::codec::write_fields(w, alt.data(a));
    }
    template <typename Alt, typename A>
    static void add_fields_of(Value& out, const Desc& d, const Alt& alt, const A& a) {
        if constexpr (Alt::has_data) Alt::codec::add_fields(out, alt.data(a));
        out[d.tag] = std::string(alt.name);
    }

    // Sets `out` to alternative `index` and reads its data from `r`.
    template <typename R>
    static bool read_data(R& r, V& out, const Desc& d, std::size_t index) {
        return detail::with_element(d.alts, index, [&](const auto& alt) {
            using Alt = std::decay_t<decltype(alt)>;
            auto& a = out.template emplace<typename Alt::alt_type>();
            if constexpr (Alt::has_data) {
                return Alt::codec::read(r, alt.data(a));
            } else {
                return true;
            }
        });
    }

    template <typename R>
    static bool read_external(R& r, V& out, const Desc& d) {
        std::size_t index = 0;
        auto has_data = [](std::size_t i) { return Desc::data[i]; };
        auto data = [&](R& rr, std::size_t i) { return read_data(rr, out, d, i); };
        if (!detail::read_external(r, d.names, has_data, data, index)) return false;
        if (!Desc::data[index]) read_data(r, out, d, index);
        return true;
    }

    template <typename R>
    static bool read_internal(R& r, V& out, const Desc& d) {
        const Kind k = r.kind();
        std::size_t index = detail::npos;
        Content rest;
        if (k == Kind::object) {
            rest = Content::make_object();
            typename R::Map m;
            if (!r.map_begin(m)) return false;
            std::string_view key;
            for (;;) {
                const int n = r.map_next(m, key);
                if (n < 0) return false;
                if (n == 0) break;
                if (key == d.tag) {
                    if (index != detail::npos) return r.fail(msg::duplicate_field(d.tag));
                    if (!detail::read_identifier(r, d.names, index)) return false;
                    continue;
                }
                rest.names.emplace_back(key);
                if (!detail::buffer_into(r, rest.items.emplace_back())) return false;
            }
            if (index == detail::npos) return r.fail(msg::missing_field(d.tag));
        } else if (k == Kind::array) {
            rest = Content::make_array();
            typename R::Seq s;
            if (!r.seq_begin(s)) return false;
            int n = r.seq_next(s);
            if (n < 0) return false;
            if (n == 0) return r.fail(msg::missing_field(d.tag));
            if (!detail::read_identifier(r, d.names, index)) return false;
            for (;;) {
                n = r.seq_next(s);
                if (n < 0) return false;
                if (n == 0) break;
                if (!detail::buffer_into(r, rest.items.emplace_back())) return false;
            }
        } else {
            return r.invalid_type(d.description);
        }
        ContentReader cr(rest);
        const bool ok = detail::with_element(d.alts, index, [&](const auto& alt) {
            using Alt = std::decay_t<decltype(alt)>;
            auto& a = out.template emplace<typename Alt::alt_type>();
            if constexpr (Alt::has_data) {
                return Alt::codec::read(cr, alt.data(a));
            } else {
                // A unit variant ignores other members; in the array form nothing may follow.
                if (rest.kind == Kind::array && !rest.items.empty()) {
                    return cr.fail(
                        msg::invalid_length(rest.items.size(), msg::elements_in_sequence(0)));
                }
                return true;
            }
        });
        if (!ok) return r.fail(cr.take_message());
        return true;
    }

    // The content of an adjacently tagged variant: its data, or null for a unit variant.
    template <typename R>
    static bool read_content(R& r, V& out, const Desc& d, std::size_t index) {
        if (!Desc::data[index]) {
            if (r.kind() != Kind::null) return r.invalid_type(d.unit_texts[index]);
            r.consume();
        }
        return read_data(r, out, d, index);
    }

    template <typename R>
    static bool read_adjacent(R& r, V& out, const Desc& d) {
        const Kind k = r.kind();
        if (k == Kind::object) {
            typename R::Map m;
            if (!r.map_begin(m)) return false;
            std::size_t index = detail::npos;
            bool have_content = false;
            bool content_read = false;
            Content buffered;
            std::string_view key;
            for (;;) {
                const int n = r.map_next(m, key);
                if (n < 0) return false;
                if (n == 0) break;
                if (key == d.tag) {
                    if (index != detail::npos) return r.fail(msg::duplicate_field(d.tag));
                    // The tag names a variant as a plain enum would: a string or {"name": null}.
                    auto no_data = [](std::size_t) { return false; };
                    auto none = [](R&, std::size_t) { return true; };
                    if (!detail::read_external(r, d.names, no_data, none, index)) return false;
                } else if (key == d.content) {
                    if (have_content) return r.fail(msg::duplicate_field(d.content));
                    have_content = true;
                    if (index != detail::npos) {
                        if (!read_content(r, out, d, index)) return false;
                        content_read = true;
                    } else if (!detail::buffer_into(r, buffered)) {
                        return false;
                    }
                } else if (!r.skip()) {
                    return false;
                }
            }
            if (index == detail::npos) return r.fail(msg::missing_field(d.tag));
            if (!have_content) {
                if (Desc::data[index]) return r.fail(msg::missing_field(d.content));
                return read_data(r, out, d, index);
            }
            if (!content_read) {
                ContentReader cr(buffered);
                if (!read_content(cr, out, d, index)) return r.fail(cr.take_message());
            }
            return true;
        }
        if (k == Kind::array) {
            typename R::Seq s;
            if (!r.seq_begin(s)) return false;
            std::size_t index = 0;
            int n = r.seq_next(s);
            if (n < 0) return false;
            if (n == 0) return r.fail(msg::invalid_length(0, d.description));
            if (!detail::read_identifier(r, d.names, index)) return false;
            n = r.seq_next(s);
            if (n < 0) return false;
            if (n == 0) return r.fail(msg::invalid_length(1, d.description));
            if (!read_content(r, out, d, index)) return false;
            return r.seq_end(s, 2);
        }
        return r.invalid_type(d.description);
    }

    template <typename R>
    static bool read_untagged(R& r, V& out, const Desc& d) {
        Content storage;
        const Content* c = r.buffer(storage);
        if (c == nullptr) return false;
        const bool ok = detail::all_elements(d.alts, [&](const auto& alt) {
            using Alt = std::decay_t<decltype(alt)>;
            using A = typename Alt::alt_type;
            if constexpr (!Alt::has_data) {
                if (c->kind != Kind::null) return true;  // try the next one
                out.template emplace<A>();
                return false;  // stop: matched
            } else {
                ContentReader cr(*c);
                A a{};
                if (!Alt::codec::read(cr, alt.data(a))) return true;
                out.template emplace<A>(std::move(a));
                return false;
            }
        });
        // all_elements ran to the end only when no alternative matched.
        if (ok) return r.fail(msg::untagged_mismatch(d.name));
        return true;
    }
};

// ------------------------------------------------------------------------------------------------
// Entry points.

// Reads one value at the reader's position with T's rules.
template <typename T, typename R>
bool read(R& r, T& out) {
    return Codec<T>::read(r, out);
}

// One value at a text reader's position; the failure carries the reader's position.
template <typename T>
Read<T> read(TextReader& r) {
    T out{};
    if (!Codec<T>::read(r, out)) return std::unexpected(r.error());
    return out;
}

template <typename T>
Read<T> from_value(const Value& value) {
    ValueReader r(value);
    T out{};
    if (!Codec<T>::read(r, out)) return std::unexpected(ReadError{r.take_message(), std::nullopt});
    return out;
}

template <typename T>
Read<T> from_content(const Content& content) {
    ContentReader r(content);
    T out{};
    if (!Codec<T>::read(r, out)) return std::unexpected(ReadError{r.take_message(), std::nullopt});
    return out;
}

// A whole JSON text: only white space may follow the value.
template <typename T>
Read<T> from_text(std::string_view text) {
    TextReader r(text);
    T out{};
    if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(r.error());
    return out;
}

// A whole JSON text read chunk by chunk.
template <typename T>
Read<T> from_chunks(TextReader::Chunks chunks) {
    TextReader r(std::move(chunks));
    T out{};
    if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(r.error());
    return out;
}

template <typename T>
void write_text(std::string& out, const T& value) {
    Writer w(out);
    Codec<T>::write(w, value);
}

template <typename T>
std::string to_text(const T& value) {
    std::string out;
    write_text(out, value);
    return out;
}

template <typename T>
std::string to_text_pretty(const T& value, int indent = 2) {
    std::string out;
    Writer w(out, indent);
    Codec<T>::write(w, value);
    return out;
}

template <typename T>
Value to_value(const T& value) {
    return Codec<T>::to_value(value);
}

}  // namespace wordmere::json
