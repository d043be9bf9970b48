#pragma once

// The three inputs a record is read from, behind one cursor interface that the codecs of codec.hpp
// are written against:
//   ValueReader   a JSON value (members walked in name order; never a repeated name);
//   ContentReader buffered content (input order, repeats kept, variant indexes accepted for tags);
//   TextReader    JSON text through nlohmann's lexer (input order, positions, depth limit).
//
// Cursor interface (R is one of the three):
//   Kind kind()                     kind of the value at the cursor (Kind::failed after a failure)
//   get_bool / get_unsigned / get_negative / get_float / take_string
//                                   consume the scalar at the cursor
//   string_view(), consume()        look at a string without copying it, then move past it
//   skip()                          consume any value (text: still checked for syntax and depth)
//   take_value(Value&)              consume any value into a JSON value (last repeated name wins)
//   buffer(Content& storage)        consume any value into content; returns it (or nullptr)
//   seq_begin / seq_next / seq_end  walk an array: seq_next gives 1 (cursor on an element), 0 (the
//                                   array is closed) or -1 (failed); seq_end(consumed) closes an
//                                   array whose reader stopped early, refusing further elements
//   map_begin / map_next / map_close  walk an object the same way; map_next also gives the name,
//                                   valid until the member's value is read
//   fail(message), invalid_type(expected)  record the one failure (the first one stands)

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "wordmere/json/content.hpp"
#include "wordmere/json/value.hpp"

namespace wordmere::json {

// The failure messages, word for word.
namespace msg {

// What a reader found, as failure messages name it.
struct Unexpected {
    enum class What : std::uint8_t {
        null,
        boolean,
        unsigned_integer,
        negative_integer,
        floating,
        string,
        sequence,
        map,
        unit_variant,
    };
    What what = What::null;
    bool boolean = false;
    std::uint64_t unsigned_integer = 0;
    std::int64_t negative_integer = 0;
    double floating = 0;
    std::string_view string;

    static Unexpected integer(std::uint64_t v) {
        Unexpected u;
        u.what = What::unsigned_integer;
        u.unsigned_integer = v;
        return u;
    }
    static Unexpected integer(std::int64_t v) {
        if (v >= 0) return integer(static_cast<std::uint64_t>(v));
        Unexpected u;
        u.what = What::negative_integer;
        u.negative_integer = v;
        return u;
    }
    static Unexpected of(What what) {
        Unexpected u;
        u.what = what;
        return u;
    }
};

// "null", "boolean `true`", "integer `5`", "floating point `1.0`", "string \"x\"", "sequence",
// "map", "unit variant".
std::string describe(const Unexpected& found);
std::string invalid_type(const Unexpected& found, std::string_view expected);
std::string invalid_value(const Unexpected& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
std::string untagged_mismatch(std::string_view enum_name);
// "1 element in sequence", "N elements in sequence".
std::string elements_in_sequence(std::size_t count);
// "variant index 0 <= i < N".
std::string variant_index(std::size_t count);

}  // namespace msg

class ReaderBase {
  public:
    bool failed() const { return failed_; }
    // Records the failure; the first one stands. Always returns false.
    bool fail(std::string message) {
        if (!failed_) {
            failed_ = true;
            message_ = std::move(message);
        }
        return false;
    }
    const std::string& message() const { return message_; }
    std::string take_message() { return std::move(message_); }

  protected:
    bool enter() {
        if (depth_ >= kMaxDepth) return fail("recursion limit exceeded");
        ++depth_;
        return true;
    }
    void leave() { --depth_; }

    bool failed_ = false;
    int depth_ = 0;
    std::string message_;
};

Kind kind_of(const Value& v);

class ValueReader : public ReaderBase {
  public:
    static constexpr Source source = Source::value;

    explicit ValueReader(const Value& value) : cur_(&value) {}

    Kind kind() const { return failed_ ? Kind::failed : kind_of(*cur_); }
    bool get_bool() const { return cur_->get_ref<const Value::boolean_t&>(); }
    std::uint64_t get_unsigned() const {
        if (cur_->is_number_unsigned()) return cur_->get_ref<const Value::number_unsigned_t&>();
        return static_cast<std::uint64_t>(cur_->get_ref<const Value::number_integer_t&>());
    }
    std::int64_t get_negative() const { return cur_->get_ref<const Value::number_integer_t&>(); }
    double get_float() const { return cur_->get_ref<const Value::number_float_t&>(); }
    std::string take_string() const { return cur_->get_ref<const Value::string_t&>(); }
    std::string_view string_view() const { return cur_->get_ref<const Value::string_t&>(); }
    void consume() const {}
    bool skip() const { return true; }
    bool take_value(Value& out) const {
        out = *cur_;
        return true;
    }
    const Content* buffer(Content& storage) const {
        storage = Content::from_value(*cur_);
        return &storage;
    }
    // Elements of an array or members of an object at the cursor.
    std::size_t size() const { return cur_->size(); }
    msg::Unexpected unexpected() const;
    bool invalid_type(std::string_view expected) {
        if (failed_) return false;
        return fail(msg::invalid_type(unexpected(), expected));
    }

    struct Seq {
        const Value* parent = nullptr;
        std::size_t index = 0;
        bool closed = false;
    };
    bool seq_begin(Seq& s) {
        if (!enter()) return false;
        s.parent = cur_;
        return true;
    }
    int seq_next(Seq& s) {
        if (s.closed) return 0;
        const auto& items = s.parent->get_ref<const Value::array_t&>();
        if (s.index == items.size()) {
            close(s);
            return 0;
        }
        cur_ = &items[s.index++];
        return 1;
    }
    bool seq_end(Seq& s, std::size_t /*consumed*/) {
        if (s.closed) return true;
        const auto length = s.parent->size();
        close(s);
        if (s.index < length) {
            return fail(msg::invalid_length(length, "fewer elements in array"));
        }
        return true;
    }

    struct Map {
        const Value* parent = nullptr;
        Value::object_t::const_iterator it;
        bool closed = false;
    };
    bool map_begin(Map& m) {
        if (!enter()) return false;
        m.parent = cur_;
        m.it = cur_->get_ref<const Value::object_t&>().begin();
        return true;
    }
    int map_next(Map& m, std::string_view& name) {
        if (m.closed) return 0;
        if (m.it == m.parent->get_ref<const Value::object_t&>().end()) {
            map_close(m);
            return 0;
        }
        name = m.it->first;
        cur_ = &m.it->second;
        ++m.it;
        return 1;
    }
    bool map_close(Map& m) {
        if (!m.closed) {
            m.closed = true;
            cur_ = m.parent;
            leave();
        }
        return true;
    }

  private:
    void close(Seq& s) {
        s.closed = true;
        cur_ = s.parent;
        leave();
    }
    const Value* cur_;
};

class ContentReader : public ReaderBase {
  public:
    static constexpr Source source = Source::content;

    explicit ContentReader(const Content& content) : cur_(&content) {}

    Kind kind() const { return failed_ ? Kind::failed : cur_->kind; }
    bool get_bool() const { return cur_->boolean; }
    std::uint64_t get_unsigned() const { return cur_->unsigned_integer; }
    std::int64_t get_negative() const { return cur_->negative_integer; }
    double get_float() const { return cur_->floating; }
    std::string take_string() const { return cur_->text; }
    std::string_view string_view() const { return cur_->text; }
    void consume() const {}
    bool skip() const { return true; }
    bool take_value(Value& out) const {
        out = cur_->to_value();
        return true;
    }
    const Content* buffer(Content& /*storage*/) const { return cur_; }
    std::size_t size() const { return cur_->items.size(); }
    msg::Unexpected unexpected() const;
    bool invalid_type(std::string_view expected) {
        if (failed_) return false;
        return fail(msg::invalid_type(unexpected(), expected));
    }

    struct Seq {
        const Content* parent = nullptr;
        std::size_t index = 0;
        bool closed = false;
    };
    bool seq_begin(Seq& s) {
        if (!enter()) return false;
        s.parent = cur_;
        return true;
    }
    int seq_next(Seq& s) {
        if (s.closed) return 0;
        if (s.index == s.parent->items.size()) {
            close(s.closed, s.parent);
            return 0;
        }
        cur_ = &s.parent->items[s.index++];
        return 1;
    }
    bool seq_end(Seq& s, std::size_t consumed) {
        if (s.closed) return true;
        const auto length = s.parent->items.size();
        close(s.closed, s.parent);
        if (s.index < length) {
            return fail(msg::invalid_length(length, msg::elements_in_sequence(consumed)));
        }
        return true;
    }

    struct Map {
        const Content* parent = nullptr;
        std::size_t index = 0;
        bool closed = false;
    };
    bool map_begin(Map& m) {
        if (!enter()) return false;
        m.parent = cur_;
        return true;
    }
    int map_next(Map& m, std::string_view& name) {
        if (m.closed) return 0;
        if (m.index == m.parent->items.size()) {
            close(m.closed, m.parent);
            return 0;
        }
        name = m.parent->names[m.index];
        cur_ = &m.parent->items[m.index++];
        return 1;
    }
    bool map_close(Map& m) {
        if (!m.closed) close(m.closed, m.parent);
        return true;
    }

  private:
    void close(bool& closed, const Content* parent) {
        closed = true;
        cur_ = parent;
        leave();
    }
    const Content* cur_;
};

class TextReader : public ReaderBase {
  public:
    static constexpr Source source = Source::text;

    // Fills `buffer` with up to `size` bytes; returns the count, 0 at the end of the input, or -1
    // when reading failed.
    using Chunks = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

    // Reads a document held in memory (it must outlive the reader).
    explicit TextReader(std::string_view text);
    // Reads a document chunk by chunk, never holding more than one chunk.
    explicit TextReader(Chunks chunks);
    TextReader(TextReader&&) noexcept;
    TextReader& operator=(TextReader&&) noexcept;
    ~TextReader();

    Kind kind();
    bool get_bool();
    std::uint64_t get_unsigned();
    std::int64_t get_negative();
    double get_float();
    std::string take_string();
    std::string_view string_view();
    void consume();
    bool skip();
    bool take_value(Value& out);
    const Content* buffer(Content& storage);
    msg::Unexpected unexpected();
    bool invalid_type(std::string_view expected);

    struct Seq {
        bool started = false;
        bool closed = false;
    };
    bool seq_begin(Seq& s);
    int seq_next(Seq& s);
    bool seq_end(Seq& s, std::size_t consumed);

    struct Map {
        bool started = false;
        bool closed = false;
    };
    bool map_begin(Map& m);
    int map_next(Map& m, std::string_view& name);
    bool map_close(Map& m);

    // Builds a JSON value from the cursor; with `refuse_repeats` a name repeated inside one object
    // fails at once.
    bool build_value(Value& out, bool refuse_repeats);
    // After a whole document: only space, tab, line feed and carriage return may follow.
    bool finish();
    Position position() const;
    // The failure with its position.
    ReadError error() const;

    struct Impl;  // the lexer and its one-token lookahead; defined with the reader's source

  private:
    Kind leading_zero();

    std::unique_ptr<Impl> impl_;
};

// JSON text into a JSON value; a name repeated inside an object keeps its last value.
Read<Value> parse_value(std::string_view text);
// The strict reading of signed and outside documents: as parse_value, but a name repeated inside
// any object fails ("Повторяющийся JSON-ключ").
Read<Value> parse_strict(std::string_view text);
// JSON text into buffered content (input order and repeated names kept).
Read<Content> parse_content(std::string_view text);

}  // namespace wordmere::json
