/*
 * Turns JSON values into text by appending to a string, which the free functions never clear
 * first. write_value walks a value recursively and hands each scalar to the string, integer or
 * float routine, producing compact output with no whitespace. Writer sits on top: with no indent
 * it passes a whole tree to write_value, otherwise it walks the containers itself through its
 * begin, key and end calls and uses write_value for scalars. Non-finite floats become null in
 * JSON, while format_float gives them names for display.
 */
#include "wordmere/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace wordmere::json {

namespace {

// For each byte: 0 when written raw, else the character after the backslash ('u' for \u00xx).
constexpr auto kEscape = [] {
    std::array<char, 256> t{};
    // The range is filled first so that the short forms below replace 'u' for their own bytes.
    // Bytes from 0x80 up stay 0, so UTF-8 sequences are copied as they are, without validation.
    for (int c = 0; c < 0x20; ++c)
        t[static_cast<std::size_t>(c)] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

// Expects a finite value: the text for infinity or NaN has no 'e' to split at. The digits and the
// exponent are separated, then laid out again in fixed or scientific form.
void write_shortest(std::string& out, double value) {
    // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]X".
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const auto e = sci.find('e');
    char digits[32];
    std::size_t n = 0;
    for (std::size_t i = 0; i < e; ++i) {
        if (sci[i] != '.') digits[n++] = sci[i];
    }
    int exponent = 0;
    // from_chars rejects a leading '+', so that sign is skipped, while a '-' is left in to be
    // parsed.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    if (negative) out.push_back('-');
    // Fixed notation covers decimal exponents -5 to 15; 1e16 comes out as "1e+16". For 0.00012 the
    // digits are "12" and the exponent is -4, so three zeros follow "0.".
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, n);
        } else {
            // Number of digits before the decimal point. 1234.5 has digits "12345" and exponent 3,
            // so four go before the point; 1500 has only "15", so two zeros pad it to "1500.0".
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            if (n <= whole) {
                out.append(digits, n);
                out.append(whole - n, '0');
                // The fraction keeps a whole-number float distinguishable from an integer in the
                // text.
                out.append(".0");
            } else {
                out.append(digits, whole);
                out.push_back('.');
                out.append(digits + whole, n - whole);
            }
        }
        return;
    }
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    // Going through an integer drops the zero padding that to_chars puts in the exponent: 1e-7
    // arrives as "1e-07" and leaves as "1e-7".
    write_unsigned(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
}

}  // namespace

// Whether any of the eight bytes of `w` is a control character, a quotation mark or a backslash:
// the bytes kEscape names. Each test is exact (a borrow can only spread above a byte that already
// matched), so a word without any goes out untouched.
constexpr bool needs_escape(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // A byte below 0x20 wraps and sets its high bit: 0x0A becomes 0xEA. Masking with ~w rejects
    // bytes that had the high bit already, such as 0xC3 in UTF-8 text.
    const std::uint64_t control = (w - ones * 0x20) & ~w;
    // XOR turns a matching byte into zero, which the subtraction below then detects by its borrow.
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t backslash = w ^ (ones * '\\');
    const std::uint64_t zero_quote = (quote - ones) & ~quote;
    const std::uint64_t zero_backslash = (backslash - ones) & ~backslash;
    return ((control | zero_quote | zero_backslash) & highs) != 0;
}

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    // Start of the raw bytes not yet appended. They are copied in one piece when an escape
    // interrupts them or the text ends.
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    const char* p = run;
    while (p != end) {
        // Most text needs no escape at all: it is passed over eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            // memcpy permits a load from any alignment. Byte order is irrelevant because only a
            // yes or no is taken from the word.
            std::memcpy(&w, p, sizeof w);
            if (needs_escape(w)) break;
            p += 8;
        }
        // Handles either the word that contains a match or the tail of fewer than eight bytes,
        // then returns to the fast scan.
        for (const char* stop = p + std::min<std::ptrdiff_t>(end - p, 8); p != stop; ++p) {
            const char esc = kEscape[static_cast<unsigned char>(*p)];
            if (esc == 0) [[likely]]
                continue;
            out.append(run, static_cast<std::size_t>(p - run));
            run = p + 1;
            if (esc == 'u') {
                const auto c = static_cast<unsigned char>(*p);
                const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(u, sizeof u);
            } else {
                const char two[] = {'\\', esc};
                out.append(two, 2);
            }
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

void write_unsigned(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_signed(std::string& out, std::int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Negative zero compares equal to zero, so signbit is needed to preserve its sign.
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    write_shortest(out, value);
}

std::string format_float(double value) {
    // Non-finite values must be caught here, since write_float would turn them into "null".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    write_float(out, value);
    return out;
}

// Recursion goes as deep as the value is nested. Empty containers give "[]" and "{}".
void write_value(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::value_t::boolean:
            out.append(value.get_ref<const Value::boolean_t&>() ? "true" : "false");
            return;
        case Value::value_t::number_unsigned:
            write_unsigned(out, value.get_ref<const Value::number_unsigned_t&>());
            return;
        case Value::value_t::number_integer:
            write_signed(out, value.get_ref<const Value::number_integer_t&>());
            return;
        case Value::value_t::number_float:
            write_float(out, value.get_ref<const Value::number_float_t&>());
            return;
        case Value::value_t::string:
            write_string(out, value.get_ref<const Value::string_t&>());
            return;
        case Value::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value.get_ref<const Value::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, item);
            }
            out.push_back(']');
            return;
        }
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [name, item] : value.get_ref<const Value::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, name);
                out.push_back(':');
                write_value(out, item);
            }
            out.push_back('}');
            return;
        }
        default:  // null, and the binary and discarded kinds no reader produces
            out.append("null");
            return;
    }
}

std::string to_text(const Value& value) {
    std::string out;
    write_value(out, value);
    return out;
}

void Writer::key(std::string_view name) {
    element();
    write_string(out_, name);
    if (indent_ > 0) {
        out_.append(": ");
    } else {
        out_.push_back(':');
    }
    // Set only after element() has run for the name, to record that a key was just written.
    after_key_ = true;
}

void Writer::value(const Value& v) {
    // One element() call covers the entire tree here, because write_value places the inner commas
    // itself.
    if (indent_ == 0) {
        element();
        write_value(out_, v);
        return;
    }
    switch (v.type()) {
        case Value::value_t::array:
            begin_array();
            for (const auto& item : v.get_ref<const Value::array_t&>())
                value(item);
            end_array();
            return;
        case Value::value_t::object:
            begin_object();
            for (const auto& [name, item] : v.get_ref<const Value::object_t&>()) {
                // Each name goes out immediately before its value, which may itself be a container
                // and recurse.
                key(name);
                value(item);
            }
            end_object();
            return;
        default:
            element();
            write_value(out_, v);
            return;
    }
}

}  // namespace wordmere::json
