// JSON text through nlohmann's lexer. Its parser cannot report positions for our own failures,
// keep repeated names or tell "-0" from "0", so the token stream is driven here.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <nlohmann/detail/input/lexer.hpp>

#include "wordmere/base/utf8.hpp"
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
    InputState input_state;
    InputState* const state = &input_state;  // the Impl never moves: it is held by pointer
    Input input;                             // where the lexer starts
    std::optional<Lexer> lexer_;             // made when first needed: text read quickly to
                                             // its end never needs one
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

    // Text held in memory is first read by the quick scanner below; it takes the common tokens
    // and gives up at anything else (and a failure needs the lexer's position), after which the
    // lexer replays the tokens scanned so far and goes on. Once given up, never again.
    bool quick = false;
    const char* quick_cur = nullptr;
    const char* quick_end = nullptr;
    std::size_t quick_tokens = 0;   // tokens the quick scanner has given
    std::string_view quick_string;  // the string token: in the text, or in `quick_buffer`
    bool quick_string_in_text = false;
    std::string quick_buffer;
    std::uint64_t quick_unsigned = 0;
    std::int64_t quick_integer = 0;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The lexer starts at the beginning: it reads again whatever the quick scanner has given.
    Lexer& lexer() {
        if (!lexer_) lexer_.emplace(Input(input));
        return *lexer_;
    }

    void start(const char* begin, const char* end) {
        state->begin = begin;
        state->end = end;
        input.cur = begin;
        input.end = end;
        input.state = state;
    }
};

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The lexer skips a byte-order mark silently and reads up to three bytes of a broken one before
// it fails; no reader of ours accepts either, and no JSON value starts with this byte.
bool begins_with_bom_byte(std::string_view text) {
    return !text.empty() && text.front() == '\xEF';
}

// Refused at the first byte, counted as read like the byte of every other failure.
void refuse_bom(TextReader& reader, TextReader::Impl& im) {
    im.past = 1;
    reader.fail("expected value");
}

}  // namespace

TextReader::TextReader(std::string_view text) : impl_(std::make_unique<Impl>()) {
    impl_->start(text.data(), text.data() + text.size());
    if (begins_with_bom_byte(text)) {
        refuse_bom(*this, *impl_);
        return;
    }
    impl_->quick = true;
    impl_->quick_cur = text.data();
    impl_->quick_end = text.data() + text.size();
}

TextReader::TextReader(Chunks chunks) : impl_(std::make_unique<Impl>()) {
    InputState* const state = impl_->state;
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
    impl_->start(state->buffer.data(), state->buffer.data() + filled);
    if (state->io_failed) {
        fail("input/output failure");
    } else if (begins_with_bom_byte(std::string_view(state->buffer.data(), filled))) {
        refuse_bom(*this, *impl_);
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
bool digit_after_zero(TextReader::Impl& im) {
    if (im.state->at_end) return false;
    const int next = im.state->byte_at(im.lexer().get_position().chars_read_total);
    return next >= '0' && next <= '9';
}

}  // namespace

namespace quick {

// What the scanner gives when it leaves a token to the lexer.
constexpr Token kGiveUp = Token::uninitialized;

// Bytes of a string: 0 copied as they are, 1 the closing quote, 2 an escape, 3 a control
// character, 4 the lead byte of a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> kStringByte = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 3;
    t['"'] = 1;
    t['\\'] = 2;
    for (int c = 0x80; c < 0x100; ++c)
        t[c] = 4;
    return t;
}();

bool in(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Past the bytes from `p` that a string copies as they are, eight at a time: ASCII other than a
// quote, a backslash or a control character, and well-formed two-byte sequences (Cyrillic, Greek,
// most accented Latin). Stops at the first byte it does not vouch for, which the caller judges.
inline const char* skip_plain(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    if constexpr (std::endian::native != std::endian::little) return p;
    while (end - p >= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        const std::uint64_t quote = x ^ (ones * '"');
        const std::uint64_t backslash = x ^ (ones * '\\');
        // Per byte, the high bit where the byte is below 0x20 or equals one of the two; exact up
        // to the lowest such byte (borrows only run upwards), which is all that is used.
        const std::uint64_t stop = (((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) |
                                    ((backslash - ones) & ~backslash)) &
                                   highs;
        // The bytes before the first stop; a sequence is never split, so a lead byte at the end
        // is left for the next word.
        std::size_t take = stop != 0 ? static_cast<std::size_t>(std::countr_zero(stop) >> 3) : 8;
        std::uint64_t mask = take == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * take)) - 1;
        const std::uint64_t high = x & highs & mask;
        if (high != 0) {
            // Lead bytes from 0xE0 (longer sequences) are the byte loop's.
            if ((x & 0xE0) == 0xE0) return p;
            const std::uint64_t bit6 = (x << 1) & highs;  // each byte's bit 6 at its bit 7
            const std::uint64_t bit5 = (x << 2) & highs;
            std::uint64_t lead = high & bit6;  // 0xC0 and up
            if (take > 0 && (lead >> (8 * take - 1) & 1) != 0) {
                --take;
                mask >>= 8;
                lead &= mask;
            }
            const std::uint64_t cont = high & ~bit6 & mask;  // 0x80..0xBF
            // 0xC0 and 0xC1 (overlong): x & 0xFE is 0xC0 in that byte.
            const std::uint64_t c0 = (x & (ones * 0xFE)) ^ (ones * 0xC0);
            const std::uint64_t overlong = (c0 - ones) & ~c0 & highs & mask;
            // Every lead byte below 0xE0 with one continuation byte after it, within the bytes
            // taken, and no other continuation byte.
            if ((lead & bit5) != 0 || overlong != 0 || cont != (lead << 8)) {
                return p + (std::countr_zero(high | ~mask) >> 3);
            }
        }
        p += take;
        if (stop != 0) return p;
    }
    return p;
}

// The string after its opening quote at `p`: its value in `im.quick_string`, and the byte after
// the closing quote; nullptr where the lexer must judge (a control character, a surrogate
// escape, anything malformed, the end of the text).
const char* scan_string(TextReader::Impl& im, const char* p) {
    const char* const end = im.quick_end;
    const char* start = p;
    bool copying = false;  // an escape was met: the value is built in the buffer
    for (;;) {
        // The run of bytes copied as they are.
        const char* run = p;
        for (;;) {
            p = skip_plain(p, end);
            if (p == end) return nullptr;
            const auto c = static_cast<unsigned char>(*p);
            const std::uint8_t kind = kStringByte[c];
            if (kind == 0) {
                ++p;
            } else if (kind == 4) {
                // Two-byte sequences (Cyrillic, Greek, most accented Latin) first.
                if (c >= 0xC2 && c <= 0xDF) {
                    if (end - p < 2 || !in(static_cast<unsigned char>(p[1]), 0x80, 0xBF))
                        return nullptr;
                    p += 2;
                    continue;
                }
                // The same well-formedness as the lexer's table.
                const auto n = base::utf8_sequence_at(
                    std::string_view(p, static_cast<std::size_t>(end - p)), 0);
                if (n == 0) return nullptr;
                p += n;
            } else {
                break;
            }
        }
        const std::uint8_t kind = kStringByte[static_cast<unsigned char>(*p)];
        if (kind == 1) {
            if (copying) {
                im.quick_buffer.append(run, p);
                im.quick_string = im.quick_buffer;
            } else {
                im.quick_string = std::string_view(start, static_cast<std::size_t>(p - start));
            }
            im.quick_string_in_text = !copying;
            return p + 1;
        }
        if (kind == 3) return nullptr;
        // An escape.
        if (!copying) {
            copying = true;
            im.quick_buffer.assign(start, p);
        } else {
            im.quick_buffer.append(run, p);
        }
        if (end - p < 2) return nullptr;
        char decoded = 0;
        switch (p[1]) {
            case '"':
                decoded = '"';
                break;
            case '\\':
                decoded = '\\';
                break;
            case '/':
                decoded = '/';
                break;
            case 'b':
                decoded = '\b';
                break;
            case 'f':
                decoded = '\f';
                break;
            case 'n':
                decoded = '\n';
                break;
            case 'r':
                decoded = '\r';
                break;
            case 't':
                decoded = '\t';
                break;
            case 'u': {
                if (end - p < 6) return nullptr;
                unsigned cp = 0;
                for (int k = 2; k < 6; ++k) {
                    const int d = hex_digit(p[k]);
                    if (d < 0) return nullptr;
                    cp = cp << 4 | static_cast<unsigned>(d);
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) return nullptr;  // pairs are the lexer's
                base::append_utf8(im.quick_buffer, cp);
                p += 6;
                continue;
            }
            default:
                return nullptr;
        }
        im.quick_buffer.push_back(decoded);
        p += 2;
    }
}

// An integer without fraction or exponent that fits its type; anything else is the lexer's.
const char* scan_number(TextReader::Impl& im, const char* p, Token& token) {
    const char* const end = im.quick_end;
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* digits = p;
    std::uint64_t value = 0;
    while (p != end && *p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    const auto count = static_cast<std::size_t>(p - digits);
    if (count == 0 || count > (negative ? 18 : 19)) return nullptr;
    // A leading zero, "-0", a fraction or an exponent.
    if (*digits == '0' && (count > 1 || negative)) return nullptr;
    if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) return nullptr;
    if (negative) {
        im.quick_integer = -static_cast<std::int64_t>(value);
        token = Token::value_integer;
    } else {
        im.quick_unsigned = value;
        token = Token::value_unsigned;
    }
    return p;
}

bool literal(const char* p, const char* end, std::string_view word) {
    return static_cast<std::size_t>(end - p) >= word.size() &&
           std::memcmp(p, word.data(), word.size()) == 0;
}

Token scan(TextReader::Impl& im) {
    const char* p = im.quick_cur;
    const char* const end = im.quick_end;
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    if (p == end) {
        im.quick_cur = p;
        return Token::end_of_input;
    }
    Token token = kGiveUp;
    const char* next = nullptr;
    switch (*p) {
        case '[':
            token = Token::begin_array;
            next = p + 1;
            break;
        case ']':
            token = Token::end_array;
            next = p + 1;
            break;
        case '{':
            token = Token::begin_object;
            next = p + 1;
            break;
        case '}':
            token = Token::end_object;
            next = p + 1;
            break;
        case ':':
            token = Token::name_separator;
            next = p + 1;
            break;
        case ',':
            token = Token::value_separator;
            next = p + 1;
            break;
        case '"':
            token = Token::value_string;
            next = scan_string(im, p + 1);
            break;
        case 't':
            token = Token::literal_true;
            if (literal(p, end, "true")) next = p + 4;
            break;
        case 'f':
            token = Token::literal_false;
            if (literal(p, end, "false")) next = p + 5;
            break;
        case 'n':
            token = Token::literal_null;
            if (literal(p, end, "null")) next = p + 4;
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            next = scan_number(im, p, token);
            break;
        default:
            break;
    }
    if (next == nullptr) return kGiveUp;
    im.quick_cur = next;
    return token;
}

inline const char* skip_space(const char* p, const char* end) {
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    return p;
}

// The next member's name and its ':' in one pass, with the ',' before it unless it is the
// first: the same tokens scan() would give one by one, counted as such. False, with nothing
// taken, where anything else follows; the caller then goes token by token.
bool member(TextReader::Impl& im, bool first) {
    const char* const end = im.quick_end;
    const char* p = skip_space(im.quick_cur, end);
    std::size_t tokens = 2;
    if (!first) {
        if (p == end || *p != ',') return false;
        p = skip_space(p + 1, end);
        tokens = 3;
    }
    if (p == end || *p != '"') return false;
    const char* next = scan_string(im, p + 1);
    if (next == nullptr) return false;
    next = skip_space(next, end);
    if (next == end || *next != ':') return false;
    im.quick_cur = next + 1;
    im.quick_tokens += tokens;
    im.token = Token::name_separator;
    return true;
}

// Hands the input to the lexer at the point the scanner has reached: the lexer reads the tokens
// given so far again, so its state and position are what they would have been.
void give_up(TextReader::Impl& im) {
    im.quick = false;
    for (std::size_t k = 0; k < im.quick_tokens; ++k)
        im.token = im.lexer().scan();
}

}  // namespace quick

// Scans the next token unless one is waiting.
static Token peek(TextReader::Impl& im, ReaderBase& r) {
    if (!im.have) {
        im.have = true;
        im.classified = false;
        if (im.quick) {
            const Token t = quick::scan(im);
            if (t != quick::kGiveUp) {
                ++im.quick_tokens;
                im.token = t;
                return t;
            }
            quick::give_up(im);
        }
        im.token = im.lexer().scan();
        if (im.state->io_failed) {
            r.fail("input/output failure");
            im.token = Token::parse_error;
        }
    }
    return im.token;
}

// The string token in hand.
static std::string_view token_string(TextReader::Impl& im) {
    if (im.quick) return im.quick_string;
    return im.lexer().get_string();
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
            if (im.quick) {
                im.unsigned_integer = im.quick_unsigned;  // never a zero before a digit
                break;
            }
            im.unsigned_integer = im.lexer().get_number_unsigned();
            if (im.unsigned_integer == 0 && digit_after_zero(im)) return leading_zero();
            break;
        case Token::value_integer:
            // The scanner gives no "-0".
            im.negative_integer = im.quick ? im.quick_integer : im.lexer().get_number_integer();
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
            im.floating = im.lexer().get_number_float();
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
            fail(lexer_message(im.lexer()));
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
    return std::string(token_string(*impl_));
}
std::string_view TextReader::string_view() {
    return token_string(*impl_);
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
            u.string = token_string(im);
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
    if (im.quick && !im.have && quick::member(im, !m.started)) {
        m.started = true;
        if (im.quick_string_in_text) {
            name = im.quick_string;  // the text outlives the reader
        } else {
            im.name.assign(im.quick_string);
            name = im.name;
        }
        return 1;
    }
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
    if (t == Token::parse_error) return fail(lexer_message(im.lexer())), -1;
    if (t != Token::value_string) return fail("key must be a string"), -1;
    // Keep the name while ':' is scanned; swapping keeps both buffers' capacity.
    std::string_view kept;
    if (im.quick && im.quick_string_in_text) {
        kept = im.quick_string;  // the text outlives the reader
    } else {
        if (im.quick) {
            im.name.assign(im.quick_string);
        } else {
            std::swap(im.name, im.lexer().get_string());
        }
        kept = im.name;
    }
    im.have = false;
    t = peek(im, *this);
    if (failed_) return -1;
    if (t != Token::name_separator) {
        if (t == Token::end_of_input) return fail("EOF while parsing an object"), -1;
        if (t == Token::parse_error) return fail(lexer_message(im.lexer())), -1;
        return fail("expected `:`"), -1;
    }
    im.have = false;
    name = kept;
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
    // The scanner ends its input only at the real end; the lexer also at a NUL byte.
    if (t == Token::end_of_input && (im.quick || im.state->at_end)) return true;
    return fail("trailing characters");
}

Position TextReader::position() const {
    // Positions are the lexer's: it takes over where the scanner is (a failure's position is
    // asked once, at the end).
    if (impl_->quick) quick::give_up(*impl_);
    const auto p = impl_->lexer().get_position();
    const auto& im = *impl_;
    const auto& in = *im.state;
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
