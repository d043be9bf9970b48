#pragma once

// The one reading of plain enumerations in worker records, so that every record accepts the
// same forms of a name.

#include <string_view>

#include "wordmere/json/codec.hpp"

namespace wordmere::contracts::wire {

// A plain enumeration of a worker record, read the same way whatever the record was read from
// (text, a JSON value or buffered content): the value's name as a string, or an object with
// exactly that one member whose value is null (and, where `EmptyObjectIsUnit`, also {}). Never a
// number. Written as the name. The names come from the enumeration's `describe`.
template <typename E, bool EmptyObjectIsUnit>
struct WireEnumCodec {
    template <typename R>
    static bool read(R& r, E& out) {
        using W = json::msg::Unexpected::What;
        const auto& names = json::detail::descriptor<E>().names;
        auto lookup = [&](std::string_view name, std::size_t& index) {
            index = json::detail::find_name(names, name);
            if (index == json::detail::npos) return r.fail(json::msg::unknown_variant(name, names));
            return true;
        };
        std::size_t index = 0;
        const json::Kind k = r.kind();
        if (k == json::Kind::string) {
            if (!lookup(r.string_view(), index)) return false;
            r.consume();
            out = static_cast<E>(index);
            return true;
        }
        if (k != json::Kind::object) {
            if (k == json::Kind::failed) return false;
            return r.invalid_type("string or map");
        }
        typename R::Map m;
        if (!r.map_begin(m)) return false;
        std::string_view name;
        int n = r.map_next(m, name);
        if (n < 0) return false;
        const auto single = [&] {
            return r.fail(json::msg::invalid_value(json::msg::Unexpected::of(W::map),
                                                   "map with a single key"));
        };
        if (n == 0) return single();
        if (!lookup(name, index)) return false;
        const json::Kind v = r.kind();
        if (v == json::Kind::null) {
            r.consume();
        } else if (EmptyObjectIsUnit && v == json::Kind::object) {
            typename R::Map inner;
            if (!r.map_begin(inner)) return false;
            std::string_view inner_name;
            const int members = r.map_next(inner, inner_name);
            if (members < 0) return false;
            if (members > 0) return r.invalid_type("unit");
        } else {
            if (v == json::Kind::failed) return false;
            return r.invalid_type("unit");
        }
        n = r.map_next(m, name);
        if (n < 0) return false;
        if (n > 0) return single();
        out = static_cast<E>(index);
        return true;
    }
    static std::string_view name(E v) {
        return json::detail::descriptor<E>().names[static_cast<std::size_t>(v)];
    }
    static void write(json::Writer& w, E v) { w.string(name(v)); }
    static json::Value to_value(E v) { return std::string(name(v)); }
};

// A record read only in its object form: an array, like any other JSON kind, is refused.
template <typename T>
struct ObjectOnly {
    template <typename R>
    static bool read(R& r, T& out) {
        if (r.kind() != json::Kind::object) {
            if (r.kind() == json::Kind::failed) return false;
            return r.invalid_type(json::detail::descriptor<T>().description);
        }
        return json::Codec<T>::read(r, out);
    }
    static void write(json::Writer& w, const T& v) { json::Codec<T>::write(w, v); }
    static json::Value to_value(const T& v) { return json::Codec<T>::to_value(v); }
};

}  // namespace wordmere::contracts::wire
