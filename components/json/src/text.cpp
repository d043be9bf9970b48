// JSON text through nlohmann's lexer. Its parser cannot report positions for our own failures,
// keep repeated names or tell "-0" from "0", so the token stream is driven here.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <nlohmann/detail/input/lexer.hpp>

#include "wordmere/json/reader.hpp"

namespace wordmere::json {

namespace {

using Traits = std::char_traits<char>;

// What the input adapter shares with the reader: the refill of chunked input and whether the
// lexer has seen the real end (a NUL byte also ends the lexer's input).
struct InputState {
    TextReader::Chunks chunks;
    std::vector<char> buffer;
    bool at_end = false;
    bool io_failed = false;

    // The chunk in hand, where it starts in the whole input, and how many bytes of the line it
    // continues came before it: enough to look again at a byte the lexer has put back, and to
    // find a column the lexer has lost. Kept at each refill, never per byte.
    const char* begin = nullptr;
    const char* end = nullptr;
    std::size_t base = 0;
    std::size_t carried = 0;
    std::size_t size = 0;  // bytes in the whole input, once at_end

    bool refill(const char*& cur, const char*& last) {
        if (!chunks || io_failed) return false;
        // Worked out before the buffer is overwritten, kept only once a new chunk arrives.
        const std::string_view done(begin, static_cast<std::size_t>(end - begin));
        const auto lf = done.rfind('\n');
        const std::size_t next_carried =
            lf == std::string_view::npos ? carried + done.size() : done.size() - lf - 1;
        const auto n = chunks(buffer.data(), buffer.size());
        if (n < 0) {
            io_failed = true;
            return false;
        }
        if (n == 0) return false;
        carried = next_carried;
        base += done.size();
        begin = cur = buffer.data();
        end = last = cur + n;
        return true;
    }

    // The byte at `offset` of the whole input, or -1 when it is not in the chunk in hand.
    int byte_at(std::size_t offset) const {
        if (offset < base || offset - base >= static_cast<std::size_t>(end - begin)) return -1;
        return static_cast<unsigned char>(begin[offset - base]);
    }

    // Bytes of its line before the byte at `offset`, which must be in the chunk in hand.
    std::size_t column_at(std::size_t offset) const {
        const std::string_view head(begin, offset - base);
        const auto lf = head.rfind('\n');
        return lf == std::string_view::npos ? carried + head.size() : head.size() - lf - 1;
    }
};

struct Input {
    using char_type = char;
    const char* cur = nullptr;
    const char* end = nullptr;
    InputState* state = nullptr;

    Traits::int_type get_character() {
        if (cur != end || state->refill(cur, end)) [[likely]] {
            return Traits::to_int_type(*cur++);
        }
        state->at_end = true;
        state->size = state->base + static_cast<std::size_t>(end - state->begin);
        return Traits::eof();
    }
};

using Lexer = nlohmann::detail::lexer<Value, Input>;
using Token = Lexer::token_type;

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

struct TextReader::Impl {
    std::unique_ptr<InputState> state;
    Lexer lexer;
    Token token = Token::uninitialized;
    bool have = false;        // `token` is scanned and not yet consumed
    bool classified = false;  // `kind` and the scalar below belong to `token`
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t unsigned_integer = 0;
    std::int64_t negative_integer = 0;
    double floating = 0;
    std::string name;  // the current member name, kept while ':' is scanned
    // Bytes read past the lexer's position when the failure was noticed: the digit after a
    // leading zero, which the lexer has put back.
    std::size_t past = 0;

    Impl(std::unique_ptr<InputState> s, Input input)
        : state(std::move(s)), lexer(std::move(input)) {}
};

namespace {

std::unique_ptr<InputState> make_state() {
    return std::make_unique<InputState>();
}

Input make_input(InputState* state, const char* begin, const char* end) {
    state->begin = begin;
    state->end = end;
    Input in;
    in.cur = begin;
    in.end = end;
    in.state = state;
    return in;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

TextReader::TextReader(std::string_view text) {
    auto state = make_state();
    auto* s = state.get();
    impl_ = std::make_unique<Impl>(std::move(state),
                                   make_input(s, text.data(), text.data() + text.size()));
    // The lexer skips a byte-order mark silently; no reader of ours accepts one.
    if (starts_with(text, "\xEF\xBB\xBF")) fail("expected value");
}

TextReader::TextReader(Chunks chunks) {
    auto state = make_state();
    state->chunks = std::move(chunks);
    state->buffer.resize(kChunk);
    // Read far enough to see a byte-order mark before the lexer does.
    std::size_t filled = 0;
    while (filled < 3) {
        const auto n = state->chunks(state->buffer.data() + filled, kChunk - filled);
        if (n <= 0) {
            if (n < 0) state->io_failed = true;
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    auto* s = state.get();
    impl_ = std::make_unique<Impl>(std::move(state),
                                   make_input(s, s->buffer.data(), s->buffer.data() + filled));
    if (s->io_failed) {
        fail("input/output failure");
    } else if (starts_with(std::string_view(s->buffer.data(), filled), "\xEF\xBB\xBF")) {
        fail("expected value");
    }
}

TextReader::TextReader(TextReader&&) noexcept = default;
TextReader& TextReader::operator=(TextReader&&) noexcept = default;
TextReader::~TextReader() = default;

namespace {

// The lexer's own wording, turned into the reader's messages.
std::string lexer_message(Lexer& lexer) {
    const std::string_view m = lexer.get_error_message();
    if (starts_with(m, "invalid string: missing closing quote"))
        return "EOF while parsing a string";
    if (starts_with(m, "invalid string: control character")) {
        return "control character (\\u0000-\\u001F) found while parsing a string";
    }
    if (starts_with(m, "invalid string: ill-formed UTF-8")) return "invalid unicode code point";
    if (starts_with(m, "invalid string: surrogate")) return "lone leading surrogate in hex escape";
    if (starts_with(m, "invalid string")) return "invalid escape";
    if (starts_with(m, "invalid number")) return "invalid number";
    // A misspelt literal ends the lexer's token text as a prefix of true, false or null followed
    // by the one character that did not fit (or by nothing at the end of the input).
    const std::string token = lexer.get_token_string();
    for (const std::string_view literal : {"true", "false", "null"}) {
        for (std::size_t k = 1; k < literal.size(); ++k) {
            const auto prefix = literal.substr(0, k);
            const std::string_view t(token);
            if (t.ends_with(prefix) || (t.size() > k && t.substr(t.size() - k - 1, k) == prefix)) {
                return "expected ident";
            }
        }
    }
    return "expected value";
}

bool is_number(Token t) {
    return t == Token::value_unsigned || t == Token::value_integer || t == Token::value_float;
}

// The lexer ends "0" and "-0" at a digit that follows and would start the next token there; JSON
// has no leading zeros, so that digit makes the whole number malformed.
bool digit_after_zero(const TextReader::Impl& im) {
    if (im.state->at_end) return false;
    const int next = im.state->byte_at(im.lexer.get_position().chars_read_total);
    return next >= '0' && next <= '9';
}

}  // namespace

// Scans the next token unless one is waiting.
static Token peek(TextReader::Impl& im, ReaderBase& r) {
    if (!im.have) {
        im.token = im.lexer.scan();
        im.have = true;
        im.classified = false;
        if (im.state->io_failed) {
            r.fail("input/output failure");
            im.token = Token::parse_error;
        }
    }
    return im.token;
}

Kind TextReader::kind() {
    if (failed_) return Kind::failed;
    auto& im = *impl_;
    peek(im, *this);
    if (failed_) return Kind::failed;
    if (im.classified) return im.kind;
    im.classified = true;
    switch (im.token) {
        case Token::literal_null:
            im.kind = Kind::null;
            break;
        case Token::literal_true:
        case Token::literal_false:
            im.kind = Kind::boolean;
            im.boolean = im.token == Token::literal_true;
            break;
        case Token::value_unsigned:
            im.kind = Kind::unsigned_integer;
            im.unsigned_integer = im.lexer.get_number_unsigned();
            if (im.unsigned_integer == 0 && digit_after_zero(im)) return leading_zero();
            break;
        case Token::value_integer:
            im.negative_integer = im.lexer.get_number_integer();
            if (im.negative_integer == 0) {
                if (digit_after_zero(im)) return leading_zero();
                // "-0" is the only signed integer token of value zero; it reads as a float.
                im.kind = Kind::floating;
                im.floating = -0.0;
            } else {
                im.kind = Kind::negative_integer;
            }
            break;
        case Token::value_float:
            im.floating = im.lexer.get_number_float();
            if (!std::isfinite(im.floating)) {
                fail("number out of range");
                return Kind::failed;
            }
            im.kind = Kind::floating;
            break;
        case Token::value_string:
            im.kind = Kind::string;
            break;
        case Token::begin_array:
            im.kind = Kind::array;
            break;
        case Token::begin_object:
            im.kind = Kind::object;
            break;
        case Token::end_of_input:
            fail("EOF while parsing a value");
            return Kind::failed;
        case Token::parse_error:
            fail(lexer_message(im.lexer));
            return Kind::failed;
        default:
            fail("expected value");
            return Kind::failed;
    }
    return im.kind;
}

Kind TextReader::leading_zero() {
    impl_->past = 1;
    fail("invalid number");
    return Kind::failed;
}

bool TextReader::get_bool() {
    impl_->have = false;
    return impl_->boolean;
}
std::uint64_t TextReader::get_unsigned() {
    impl_->have = false;
    return impl_->unsigned_integer;
}
std::int64_t TextReader::get_negative() {
    impl_->have = false;
    return impl_->negative_integer;
}
double TextReader::get_float() {
    impl_->have = false;
    return impl_->floating;
}
std::string TextReader::take_string() {
    impl_->have = false;
    // A copy, not a move: short strings then stay in place and the lexer keeps its buffer.
    return std::string(impl_->lexer.get_string());
}
std::string_view TextReader::string_view() {
    return impl_->lexer.get_string();
}
void TextReader::consume() {
    impl_->have = false;
}

msg::Unexpected TextReader::unexpected() {
    using W = msg::Unexpected::What;
    auto& im = *impl_;
    switch (kind()) {
        case Kind::boolean: {
            auto u = msg::Unexpected::of(W::boolean);
            u.boolean = im.boolean;
            return u;
        }
        case Kind::unsigned_integer:
            return msg::Unexpected::integer(im.unsigned_integer);
        case Kind::negative_integer:
            return msg::Unexpected::integer(im.negative_integer);
        case Kind::floating: {
            auto u = msg::Unexpected::of(W::floating);
            u.floating = im.floating;
            return u;
        }
        case Kind::string: {
            auto u = msg::Unexpected::of(W::string);
            u.string = im.lexer.get_string();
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

bool TextReader::invalid_type(std::string_view expected) {
    if (kind() == Kind::failed) return false;
    return fail(msg::invalid_type(unexpected(), expected));
}

bool TextReader::seq_begin(Seq& s) {
    impl_->have = false;  // the '['
    s = Seq{};
    return enter();
}

int TextReader::seq_next(Seq& s) {
    if (s.closed) return 0;
    if (failed_) return -1;
    auto& im = *impl_;
    Token t = peek(im, *this);
    if (failed_) return -1;
    if (!s.started) {
        s.started = true;
        if (t == Token::end_array) {
            im.have = false;
            s.closed = true;
            leave();
            return 0;
        }
        if (t == Token::end_of_input) return fail("EOF while parsing a list"), -1;
        return 1;
    }
    if (t == Token::value_separator) {
        im.have = false;
        t = peek(im, *this);
        if (failed_) return -1;
        if (t == Token::end_array) return fail("trailing comma"), -1;
        if (t == Token::end_of_input) return fail("EOF while parsing a value"), -1;
        return 1;
    }
    if (t == Token::end_array) {
        im.have = false;
        s.closed = true;
        leave();
        return 0;
    }
    if (t == Token::end_of_input) return fail("EOF while parsing a list"), -1;
    return fail("expected `,` or `]`"), -1;
}

bool TextReader::seq_end(Seq& s, std::size_t /*consumed*/) {
    if (s.closed) return true;
    if (failed_) return false;
    auto& im = *impl_;
    Token t = peek(im, *this);
    if (failed_) return false;
    if (t == Token::end_array) {
        im.have = false;
        s.closed = true;
        leave();
        return true;
    }
    if (t == Token::end_of_input) return fail("EOF while parsing a list");
    if (t == Token::value_separator && s.started) {
        im.have = false;
        t = peek(im, *this);
        if (!failed_ && t == Token::end_array) return fail("trailing comma");
    }
    return fail("trailing characters");
}

bool TextReader::map_begin(Map& m) {
    impl_->have = false;  // the '{'
    m = Map{};
    return enter();
}

int TextReader::map_next(Map& m, std::string_view& name) {
    if (m.closed) return 0;
    if (failed_) return -1;
    auto& im = *impl_;
    Token t = peek(im, *this);
    if (failed_) return -1;
    if (!m.started) {
        m.started = true;
        if (t == Token::end_object) {
            im.have = false;
            m.closed = true;
            leave();
            return 0;
        }
    } else if (t == Token::value_separator) {
        im.have = false;
        t = peek(im, *this);
        if (failed_) return -1;
        if (t == Token::end_object) return fail("trailing comma"), -1;
    } else if (t == Token::end_object) {
        im.have = false;
        m.closed = true;
        leave();
        return 0;
    } else if (t == Token::end_of_input) {
        return fail("EOF while parsing an object"), -1;
    } else {
        return fail("expected `,` or `}`"), -1;
    }
    if (t == Token::end_of_input) return fail("EOF while parsing an object"), -1;
    if (t == Token::parse_error) return fail(lexer_message(im.lexer)), -1;
    if (t != Token::value_string) return fail("key must be a string"), -1;
    // Keep the name while ':' is scanned; swapping keeps both buffers' capacity.
    std::swap(im.name, im.lexer.get_string());
    im.have = false;
    t = peek(im, *this);
    if (failed_) return -1;
    if (t != Token::name_separator) {
        if (t == Token::end_of_input) return fail("EOF while parsing an object"), -1;
        if (t == Token::parse_error) return fail(lexer_message(im.lexer)), -1;
        return fail("expected `:`"), -1;
    }
    im.have = false;
    name = im.name;
    return 1;
}

bool TextReader::map_close(Map& m) {
    if (m.closed) return true;
    if (failed_) return false;
    auto& im = *impl_;
    const Token t = peek(im, *this);
    if (failed_) return false;
    if (t == Token::end_object) {
        im.have = false;
        m.closed = true;
        leave();
        return true;
    }
    if (t == Token::end_of_input) return fail("EOF while parsing an object");
    return fail("expected value");
}

bool TextReader::skip() {
    switch (kind()) {
        case Kind::failed:
            return false;
        case Kind::array: {
            Seq s;
            if (!seq_begin(s)) return false;
            for (;;) {
                const int n = seq_next(s);
                if (n <= 0) return n == 0;
                if (!skip()) return false;
            }
        }
        case Kind::object: {
            Map m;
            if (!map_begin(m)) return false;
            std::string_view name;
            for (;;) {
                const int n = map_next(m, name);
                if (n <= 0) return n == 0;
                if (!skip()) return false;
            }
        }
        default:
            consume();
            return true;
    }
}

bool TextReader::build_value(Value& out, bool refuse_repeats) {
    switch (kind()) {
        case Kind::failed:
            return false;
        case Kind::null:
            consume();
            out = nullptr;
            return true;
        case Kind::boolean:
            out = get_bool();
            return true;
        case Kind::unsigned_integer:
            out = get_unsigned();
            return true;
        case Kind::negative_integer:
            out = get_negative();
            return true;
        case Kind::floating:
            out = get_float();
            return true;
        case Kind::string:
            out = take_string();
            return true;
        case Kind::array: {
            out = Value::array();
            auto& arr = out.get_ref<Value::array_t&>();
            Seq s;
            if (!seq_begin(s)) return false;
            for (;;) {
                const int n = seq_next(s);
                if (n <= 0) return n == 0;
                arr.emplace_back();
                if (!build_value(arr.back(), refuse_repeats)) return false;
            }
        }
        case Kind::object: {
            out = Value::object();
            auto& obj = out.get_ref<Value::object_t&>();
            Map m;
            if (!map_begin(m)) return false;
            std::string_view name;
            for (;;) {
                const int n = map_next(m, name);
                if (n <= 0) return n == 0;
                auto [it, inserted] = obj.try_emplace(std::string(name));
                if (!inserted) {
                    if (refuse_repeats) return fail("Повторяющийся JSON-ключ");
                    it->second = nullptr;  // the later value replaces the earlier
                }
                if (!build_value(it->second, refuse_repeats)) return false;
            }
        }
    }
    return false;
}

bool TextReader::take_value(Value& out) {
    return build_value(out, false);
}

namespace {

bool build_content(TextReader& r, Content& out) {
    out = Content();
    switch (r.kind()) {
        case Kind::failed:
            return false;
        case Kind::null:
            r.consume();
            return true;
        case Kind::boolean:
            out.kind = Kind::boolean;
            out.boolean = r.get_bool();
            return true;
        case Kind::unsigned_integer:
            out.kind = Kind::unsigned_integer;
            out.unsigned_integer = r.get_unsigned();
            return true;
        case Kind::negative_integer:
            out.kind = Kind::negative_integer;
            out.negative_integer = r.get_negative();
            return true;
        case Kind::floating:
            out.kind = Kind::floating;
            out.floating = r.get_float();
            return true;
        case Kind::string:
            out.kind = Kind::string;
            out.text = r.take_string();
            return true;
        case Kind::array: {
            out.kind = Kind::array;
            TextReader::Seq s;
            if (!r.seq_begin(s)) return false;
            for (;;) {
                const int n = r.seq_next(s);
                if (n <= 0) return n == 0;
                if (!build_content(r, out.items.emplace_back())) return false;
            }
        }
        case Kind::object: {
            out.kind = Kind::object;
            TextReader::Map m;
            if (!r.map_begin(m)) return false;
            std::string_view name;
            for (;;) {
                const int n = r.map_next(m, name);
                if (n <= 0) return n == 0;
                out.names.emplace_back(name);
                if (!build_content(r, out.items.emplace_back())) return false;
            }
        }
    }
    return false;
}

}  // namespace

const Content* TextReader::buffer(Content& storage) {
    return build_content(*this, storage) ? &storage : nullptr;
}

bool TextReader::finish() {
    if (failed_) return false;
    auto& im = *impl_;
    const Token t = peek(im, *this);
    if (failed_) return false;
    if (t == Token::end_of_input && im.state->at_end) return true;
    return fail("trailing characters");
}

Position TextReader::position() const {
    const auto& im = *impl_;
    const auto& in = *im.state;
    const auto p = im.lexer.get_position();
    Position at{p.lines_read + 1, p.chars_read_current_line};
    if (in.at_end && p.chars_read_total > in.size) {
        // The lexer counts each look at the end of the input as a byte read.
        at.column -= std::min(at.column, p.chars_read_total - in.size);
    } else if (at.column == 0 && is_number(im.token) && !in.at_end) {
        // A number ends only at the byte after it, which the lexer puts back; when that byte is a
        // line feed the lexer steps back onto the number's line without knowing its length.
        at.column = in.column_at(p.chars_read_total);
    }
    at.column += im.past;
    return at;
}

ReadError TextReader::error() const {
    return ReadError{message_, position()};
}

namespace {

template <typename T, typename Build>
Read<T> whole_text(std::string_view text, Build build) {
    TextReader r(text);
    T out{};
    if (!build(r, out) || !r.finish()) return std::unexpected(r.error());
    return out;
}

}  // namespace

Read<Value> parse_value(std::string_view text) {
    return whole_text<Value>(text, [](TextReader& r, Value& v) { return r.build_value(v, false); });
}

Read<Value> parse_strict(std::string_view text) {
    return whole_text<Value>(text, [](TextReader& r, Value& v) { return r.build_value(v, true); });
}

Read<Content> parse_content(std::string_view text) {
    return whole_text<Content>(text, [](TextReader& r, Content& c) { return build_content(r, c); });
}

}  // namespace wordmere::json
