/*
 * Converts between the in-memory JSON value and the buffered Content tree, and gives the two
 * readers that walk them their description of the item in hand. kind_of reduces the library's type
 * tags to Kind; from_value and ValueReader::unexpected both branch on its result, while a Content
 * already carries its kind. An object's members lie in two parallel vectors, names[i] belonging to
 * items[i], and both conversions depend on that pairing. Both conversions recurse once per nesting
 * level.
 */
#include "wordmere/json/content.hpp"

#include "wordmere/json/reader.hpp"

namespace wordmere::json {

// The library's binary and discarded types have no case of their own and fall into the default
// branch, so they read as null.
Kind kind_of(const Value& v) {
    switch (v.type()) {
        case Value::value_t::boolean:
            return Kind::boolean;
        case Value::value_t::number_unsigned:
            return Kind::unsigned_integer;
        case Value::value_t::number_integer:
            // A value built in code from an int is signed even when it is not negative.
            return v.get_ref<const Value::number_integer_t&>() < 0 ? Kind::negative_integer
                                                                   : Kind::unsigned_integer;
        case Value::value_t::number_float:
            return Kind::floating;
        case Value::value_t::string:
            return Kind::string;
        case Value::value_t::array:
            return Kind::array;
        case Value::value_t::object:
            return Kind::object;
        default:
            return Kind::null;
    }
}

// Builds a separate Value and leaves this Content as it was. A kind without a case, `failed`
// included, becomes null.
Value Content::to_value() const {
    switch (kind) {
        case Kind::boolean:
            return boolean;
        case Kind::unsigned_integer:
            return unsigned_integer;
        case Kind::negative_integer:
            return negative_integer;
        case Kind::floating:
            return floating;
        case Kind::string:
            return text;
        case Kind::array: {
            Value out = Value::array();
            auto& arr = out.get_ref<Value::array_t&>();
            arr.reserve(items.size());
            for (const auto& item : items)
                arr.push_back(item.to_value());
            return out;
        }
        case Kind::object: {
            Value out = Value::object();
            auto& obj = out.get_ref<Value::object_t&>();
            for (std::size_t i = 0; i < items.size(); ++i) {
                // A Content read from text keeps repeated names, so the later one has to win here:
                // {"a":1,"a":2} becomes {"a":2}. The map also sorts the names, so the order of the
                // text is lost.
                obj.insert_or_assign(names[i], items[i].to_value());
            }
            return out;
        }
        default:
            return nullptr;
    }
}

// The names come from a map, so they arrive unique and in byte order. Taking {"b":1,"a":2,"a":3}
// through to_value and back therefore gives a = 3, then b = 1.
Content Content::from_value(const Value& value) {
    Content c;
    c.kind = kind_of(value);
    switch (c.kind) {
        case Kind::boolean:
            c.boolean = value.get_ref<const Value::boolean_t&>();
            break;
        case Kind::unsigned_integer:
            // This kind also covers non-negative numbers stored as signed, such as a 5 built from
            // an int, and get_ref to the unsigned type throws on those. The read goes through
            // ValueReader instead of get_ref, which the other scalar cases can use because their
            // kind comes from one stored type.
            c.unsigned_integer = ValueReader(value).get_unsigned();
            break;
        case Kind::negative_integer:
            c.negative_integer = value.get_ref<const Value::number_integer_t&>();
            break;
        case Kind::floating:
            c.floating = value.get_ref<const Value::number_float_t&>();
            break;
        case Kind::string:
            c.text = value.get_ref<const Value::string_t&>();
            break;
        case Kind::array:
            c.items.reserve(value.size());
            for (const auto& item : value.get_ref<const Value::array_t&>()) {
                c.items.push_back(from_value(item));
            }
            break;
        case Kind::object:
            c.items.reserve(value.size());
            c.names.reserve(value.size());
            for (const auto& [name, item] : value.get_ref<const Value::object_t&>()) {
                // Name and item are pushed in the same step, which keeps the two vectors the same
                // length and index i meaning one member.
                c.names.push_back(name);
                c.items.push_back(from_value(item));
            }
            break;
        // Null has no payload; the kind set above says it all.
        default:
            break;
    }
    return c;
}

// Only scalars carry their value into the description. An array or object is named by its shape
// alone, so a message never prints its contents.
msg::Unexpected ValueReader::unexpected() const {
    using W = msg::Unexpected::What;
    switch (kind_of(*cur_)) {
        case Kind::boolean: {
            auto u = msg::Unexpected::of(W::boolean);
            u.boolean = get_bool();
            return u;
        }
        case Kind::unsigned_integer:
            return msg::Unexpected::integer(get_unsigned());
        case Kind::negative_integer:
            return msg::Unexpected::integer(get_negative());
        case Kind::floating: {
            auto u = msg::Unexpected::of(W::floating);
            u.floating = get_float();
            return u;
        }
        case Kind::string: {
            auto u = msg::Unexpected::of(W::string);
            u.string = string_view();
            return u;
        }
        case Kind::array:
            return msg::Unexpected::of(W::sequence);
        case Kind::object:
            return msg::Unexpected::of(W::map);
        default:
            return msg::Unexpected::of(W::null);
    }
}

// Gives the same descriptions as ValueReader::unexpected, so a mismatch reads alike whether the
// input was a Value or a buffered Content. A Content holding the string x leads to: invalid type:
// string "x", expected a map, when "a map" is what was wanted.
msg::Unexpected ContentReader::unexpected() const {
    using W = msg::Unexpected::What;
    switch (cur_->kind) {
        case Kind::boolean: {
            auto u = msg::Unexpected::of(W::boolean);
            u.boolean = cur_->boolean;
            return u;
        }
        case Kind::unsigned_integer:
            return msg::Unexpected::integer(cur_->unsigned_integer);
        case Kind::negative_integer:
            return msg::Unexpected::integer(cur_->negative_integer);
        case Kind::floating: {
            auto u = msg::Unexpected::of(W::floating);
            u.floating = cur_->floating;
            return u;
        }
        case Kind::string: {
            auto u = msg::Unexpected::of(W::string);
            u.string = cur_->text;
            return u;
        }
        case Kind::array:
            return msg::Unexpected::of(W::sequence);
        case Kind::object:
            return msg::Unexpected::of(W::map);
        default:
            return msg::Unexpected::of(W::null);
    }
}

}  // namespace wordmere::json
