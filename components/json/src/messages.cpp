/*
 * Builds the wording of read errors. describe turns an Unexpected into a short phrase, which
 * invalid_type and invalid_value set between their prefix and the caller's expectation; the other
 * builders work from a name or a count. They hold no state and know nothing of positions:
 * ReadError::text adds the place when there is one.
 */
#include <string>

#include "wordmere/json/reader.hpp"
#include "wordmere/json/writer.hpp"

namespace wordmere::json {

std::string ReadError::text() const {
    if (!position) return message;
    std::string out = message;
    out.append(" at line ");
    write_unsigned(out, position->line);
    out.append(" column ");
    write_unsigned(out, position->column);
    return out;
}

namespace msg {

namespace {

// Copies the text as it is, with no escaping, unlike quoted.
void grave(std::string& out, std::string_view text) {
    out.push_back('`');
    out.append(text);
    out.push_back('`');
}

// Quotes a string the way messages show it: quotation marks and backslashes escaped, tabs, line
// feeds and carriage returns as \t \n \r, other controls as \u{x}.
void quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\0':
                out.append("\\0");
                break;
            default: {
                // Where char is signed, a byte such as 0xD0 would compare as negative and pass for
                // a control character. As unsigned it is copied raw, which keeps multi-byte UTF-8
                // sequences whole.
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7f) {
                    out.append("\\u{");
                    if (u >= 0x10) out.push_back(hex[u >> 4]);
                    out.push_back(hex[u & 0xF]);
                    out.push_back('}');
                } else {
                    out.push_back(c);
                }
            }
        }
    }
    out.push_back('"');
}

}  // namespace

// The result is a bare phrase, ready to stand in the middle of a sentence. A `what` that matches
// no case yields an empty string.
std::string describe(const Unexpected& found) {
    std::string out;
    switch (found.what) {
        case Unexpected::What::null:
            return "null";
        case Unexpected::What::boolean:
            return found.boolean ? "boolean `true`" : "boolean `false`";
        case Unexpected::What::unsigned_integer:
            out = "integer `";
            write_unsigned(out, found.unsigned_integer);
            out.push_back('`');
            return out;
        case Unexpected::What::negative_integer:
            out = "integer `";
            write_signed(out, found.negative_integer);
            out.push_back('`');
            return out;
        case Unexpected::What::floating:
            out = "floating point ";
            // format_float rather than write_float: a value that is not finite must show as inf or
            // NaN here, not as null. 3.0 reads floating point `3.0`.
            grave(out, format_float(found.floating));
            return out;
        case Unexpected::What::string:
            out = "string ";
            quoted(out, found.string);
            return out;
        case Unexpected::What::sequence:
            return "sequence";
        case Unexpected::What::map:
            return "map";
        case Unexpected::What::unit_variant:
            return "unit variant";
    }
    return out;
}

// `expected` is appended word for word, so the caller supplies any article or quoting: true
// against "a string" gives: invalid type: boolean `true`, expected a string.
std::string invalid_type(const Unexpected& found, std::string_view expected) {
    std::string out = "invalid type: ";
    out.append(describe(found));
    out.append(", expected ");
    out.append(expected);
    return out;
}

std::string invalid_value(const Unexpected& found, std::string_view expected) {
    std::string out = "invalid value: ";
    out.append(describe(found));
    out.append(", expected ");
    out.append(expected);
    return out;
}

// `expected` can come from elements_in_sequence: length 1 with a count of 2 gives "invalid length
// 1, expected 2 elements in sequence".
std::string invalid_length(std::size_t length, std::string_view expected) {
    std::string out = "invalid length ";
    write_unsigned(out, length);
    out.append(", expected ");
    out.append(expected);
    return out;
}

std::string missing_field(std::string_view name) {
    std::string out = "missing field ";
    grave(out, name);
    return out;
}

std::string duplicate_field(std::string_view name) {
    std::string out = "duplicate field ";
    grave(out, name);
    return out;
}

// The wording depends on how many variants there are, and they are listed in the caller's order.
// For x against a and b it ends in: expected `a` or `b`; with c added: expected one of `a`, `b`,
// `c`.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string out = "unknown variant ";
    grave(out, name);
    if (variants.empty()) {
        out.append(", there are no variants");
        return out;
    }
    out.append(", expected ");
    if (variants.size() == 1) {
        grave(out, variants[0]);
    } else if (variants.size() == 2) {
        grave(out, variants[0]);
        out.append(" or ");
        grave(out, variants[1]);
    } else {
        out.append("one of ");
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (i > 0) out.append(", ");
            grave(out, variants[i]);
        }
    }
    return out;
}

// The enum name goes in without backticks, unlike field and variant names.
std::string untagged_mismatch(std::string_view enum_name) {
    std::string out = "data did not match any variant of untagged enum ";
    out.append(enum_name);
    return out;
}

// Only a count of 1 takes the singular; 0 gives "0 elements in sequence".
std::string elements_in_sequence(std::size_t count) {
    if (count == 1) return "1 element in sequence";
    std::string out;
    write_unsigned(out, count);
    out.append(" elements in sequence");
    return out;
}

// The bound is exclusive: a count of 3 gives "variant index 0 <= i < 3", so 2 is the last index
// allowed.
std::string variant_index(std::size_t count) {
    std::string out = "variant index 0 <= i < ";
    write_unsigned(out, count);
    return out;
}

}  // namespace msg
}  // namespace wordmere::json
