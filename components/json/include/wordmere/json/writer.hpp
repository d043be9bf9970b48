#pragma once

// The compact JSON writer every record uses (strings, numbers, values) and a streaming writer,
// so that the same value is always written as the same text.

#include <cstdint>
#include <string>
#include <string_view>

#include "wordmere/json/value.hpp"

namespace wordmere::json {

// Appends `text` as a JSON string literal: \" \\ \b \t \n \f \r, other controls as lowercase
// \u00xx; "/", DEL and non-ASCII are written raw.
void write_string(std::string& out, std::string_view text);

// Appends a float: shortest round-trip digits, plain notation with a fraction part for decimal
// exponents -5..15 (3.0, 0.00001), otherwise d.ddde±X (1e-7, 2e+16); not finite gives null.
void write_float(std::string& out, double value);
// The same digits without the null rule: "inf", "-inf", "NaN" (for messages).
std::string format_float(double value);

void write_unsigned(std::string& out, std::uint64_t value);
void write_signed(std::string& out, std::int64_t value);

// Appends a JSON value as compact text; object members come out in byte order of their names.
void write_value(std::string& out, const Value& value);
std::string to_text(const Value& value);

// Streams JSON text into a string: compact, or indented by `indent` spaces per level with ": "
// after names. Members and elements are separated automatically.
class Writer {
  public:
    explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

    void null() {
        element();
        out_.append("null");
    }
    void boolean(bool v) {
        element();
        out_.append(v ? "true" : "false");
    }
    void unsigned_integer(std::uint64_t v) {
        element();
        write_unsigned(out_, v);
    }
    void signed_integer(std::int64_t v) {
        element();
        write_signed(out_, v);
    }
    void floating(double v) {
        element();
        write_float(out_, v);
    }
    void string(std::string_view v) {
        element();
        write_string(out_, v);
    }
    // A whole JSON value, laid out by this writer's rules.
    void value(const Value& v);

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Starts a member; the next value written is its value.
    void key(std::string_view name);

    std::string& out() { return out_; }
    bool pretty() const { return indent_ > 0; }

  private:
    void element() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (level_ == 0) return;
        if (!first_) out_.push_back(',');
        first_ = false;
        newline();
    }
    void open(char c) {
        element();
        out_.push_back(c);
        ++level_;
        first_ = true;
    }
    void close(char c) {
        --level_;
        if (!first_) newline();
        out_.push_back(c);
        first_ = false;
    }
    void newline() {
        if (indent_ == 0) return;
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(level_ * indent_), ' ');
    }

    std::string& out_;
    int indent_;
    int level_ = 0;
    bool first_ = true;
    bool after_key_ = false;
};

}  // namespace wordmere::json
