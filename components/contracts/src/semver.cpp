/*
 * Parses, prints and orders semantic versions and tests them against requirements such as ">=1.2,
 * <2". The parsing helpers take the unread text and return a value with what is left, so
 * Version::parse and comparator() can chain them, and the first error ends the parse.
 * VersionReq::parse gathers comparators; VersionReq::matches wants all of them to hold and then
 * applies a further rule to pre-releases. Ordering uses build metadata as its last tie-break,
 * whereas matching ignores it.
 */
#include "wordmere/contracts/semver.hpp"

#include <algorithm>
#include <charconv>

namespace wordmere::contracts {

namespace {

// Names the part being parsed for error messages; Pos::pre also turns on the leading-zero rule in
// identifier().
enum class Pos { major, minor, patch, pre, build };

std::string_view pos_name(Pos p) {
    switch (p) {
        case Pos::major:
            return "major version number";
        case Pos::minor:
            return "minor version number";
        case Pos::patch:
            return "patch version number";
        case Pos::pre:
            return "pre-release identifier";
        case Pos::build:
            return "build metadata";
    }
    return "";
}

// rest must not be empty, as its first byte is read to choose the length. A lead byte of 0xD0
// takes two bytes; a character cut short by the end of input gives just the bytes that remain.
std::string quote_char(std::string_view rest) {
    // One UTF-8 character for the message, whole when the input holds a multibyte one.
    std::size_t n = 1;
    const auto lead = static_cast<unsigned char>(rest[0]);
    if (lead >= 0xF0) {
        n = 4;
    } else if (lead >= 0xE0) {
        n = 3;
    } else if (lead >= 0xC0) {
        n = 2;
    }
    return "'" + std::string(rest.substr(0, std::min(n, rest.size()))) + "'";
}

using Fail = std::unexpected<std::string>;

Fail unexpected_end(Pos p) {
    return Fail("unexpected end of input while parsing " + std::string(pos_name(p)));
}
Fail leading_zero(Pos p) {
    return Fail("invalid leading zero in " + std::string(pos_name(p)));
}
Fail overflow(Pos p) {
    return Fail("value of " + std::string(pos_name(p)) + " exceeds u64::MAX");
}
Fail empty_segment(Pos p) {
    return Fail("empty identifier segment in " + std::string(pos_name(p)));
}
Fail unexpected_char(Pos p, std::string_view rest) {
    return Fail("unexpected character " + quote_char(rest) + " while parsing " +
                std::string(pos_name(p)));
}
Fail unexpected_char_after(Pos p, std::string_view rest) {
    return Fail("unexpected character " + quote_char(rest) + " after " + std::string(pos_name(p)));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// rest is a view into the caller's text and must not outlive it; the same goes for both views in
// Ident.
struct Number {
    std::uint64_t value;
    std::string_view rest;
};

// Reads the run of digits at the front and needs at least one. It stops at the first other
// character, so 12.3 gives 12 and leaves .3 for the caller.
std::expected<Number, std::string> numeric_identifier(std::string_view in, Pos p) {
    std::size_t len = 0;
    std::uint64_t value = 0;
    while (len < in.size() && is_digit(in[len])) {
        // A zero value after at least one digit means the first digit was 0, so 0 passes but 00
        // and 01 fail.
        if (value == 0 && len > 0) return leading_zero(p);
        const auto digit = static_cast<std::uint64_t>(in[len] - '0');
        // Tested before the multiplication, which would wrap. With value at 1844674407370955161, a
        // next digit of 5 just reaches UINT64_MAX and passes, while a 6 lowers the limit to
        // 1844674407370955160 and fails.
        if (value > (UINT64_MAX - digit) / 10) return overflow(p);
        value = value * 10 + digit;
        ++len;
    }
    if (len > 0) return Number{value, in.substr(len)};
    if (!in.empty()) return unexpected_char(p, in);
    return unexpected_end(p);
}

struct Ident {
    std::string_view ident;
    std::string_view rest;
};

// Dot-separated identifiers of [0-9A-Za-z-]; an all-digit pre-release identifier may not have a
// leading zero, build identifiers may.
std::expected<Ident, std::string> identifier(std::string_view in, Pos p) {
    // accumulated is the length of the finished segments with their dots, segment that of the
    // current one. For alpha.1+x accumulated ends at 7, giving alpha.1 with +x left over.
    std::size_t accumulated = 0;
    std::size_t segment = 0;
    bool nondigit = false;
    for (;;) {
        const std::size_t at = accumulated + segment;
        const char c = at < in.size() ? in[at] : '\0';
        const bool more = at < in.size();
        if (more && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
            ++segment;
            nondigit = true;
            continue;
        }
        if (more && is_digit(c)) {
            ++segment;
            continue;
        }
        const bool dot = more && c == '.';
        if (segment == 0) {
            // With nothing to read the result is an empty ident, not an error, and the callers
            // turn it into one. A leading, doubled or trailing dot fails here at once.
            if (accumulated == 0 && !dot) return Ident{{}, in};
            return empty_segment(p);
        }
        // A lone 0 is fine because the segment must be longer than one character; rc.01 fails,
        // while rc.0a passes because it holds a letter.
        if (p == Pos::pre && segment > 1 && !nondigit && in[accumulated] == '0') {
            return leading_zero(p);
        }
        accumulated += segment;
        if (dot) {
            ++accumulated;
            segment = 0;
            nondigit = false;
        } else {
            return Ident{in.substr(0, accumulated), in.substr(accumulated)};
        }
    }
}

// p is the part just read, not the one to come, so the version 1.2 fails with an unexpected end
// while parsing the minor version number.
std::expected<std::string_view, std::string> dot(std::string_view in, Pos p) {
    if (!in.empty() && in[0] == '.') return in.substr(1);
    if (!in.empty()) return unexpected_char_after(p, in);
    return unexpected_end(p);
}

// An empty view counts as all digits too; identifier() rejects empty segments, so parsed text does
// not bring one here.
bool all_digits(std::string_view s) {
    return std::ranges::all_of(s, is_digit);
}

// Splits at '.', one identifier per call.
struct Splitter {
    std::string_view text;
    // This flag, not an empty text, marks the end: a.b gives a, then b, and only then false.
    bool done = false;
    bool next(std::string_view& out) {
        if (done) return false;
        const auto at = text.find('.');
        if (at == std::string_view::npos) {
            out = text;
            done = true;
        } else {
            out = text.substr(0, at);
            text.remove_prefix(at + 1);
        }
        return true;
    }
};

// Skips the space character alone, so a tab is left for the parser to reject.
std::string_view skip_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    return s;
}

// s moves on only when a wildcard is found. which, if given, receives the character used, for
// error messages, and is otherwise left as it was.
bool take_wildcard(std::string_view& s, char* which = nullptr) {
    if (!s.empty() && (s[0] == '*' || s[0] == 'x' || s[0] == 'X')) {
        if (which) *which = s[0];
        s.remove_prefix(1);
        return true;
    }
    return false;
}

// pos is the last part reached, which VersionReq::parse names when something other than a comma
// follows.
struct ParsedComparator {
    Comparator cmp;
    Pos pos;
    std::string_view rest;
};

// Reads one comparator and the spaces after it, and leaves a comma or stray text to the caller.
// With no operator the meaning is caret, so 1.2.3 and ^1.2.3 match alike.
std::expected<ParsedComparator, std::string> comparator(std::string_view in) {
    Comparator c;
    std::string_view text = in;
    bool default_op = false;
    // The two-character operators must be tried first, or >=1 would be read as > followed by a
    // stray = sign.
    if (text.starts_with(">=")) {
        c.op = ReqOp::greater_eq;
        text.remove_prefix(2);
    } else if (text.starts_with("<=")) {
        c.op = ReqOp::less_eq;
        text.remove_prefix(2);
    } else if (text.starts_with("=")) {
        c.op = ReqOp::exact;
        text.remove_prefix(1);
    } else if (text.starts_with(">")) {
        c.op = ReqOp::greater;
        text.remove_prefix(1);
    } else if (text.starts_with("<")) {
        c.op = ReqOp::less;
        text.remove_prefix(1);
    } else if (text.starts_with("~")) {
        c.op = ReqOp::tilde;
        text.remove_prefix(1);
    } else if (text.starts_with("^")) {
        c.op = ReqOp::caret;
        text.remove_prefix(1);
    } else {
        c.op = ReqOp::caret;
        default_op = true;
    }
    text = skip_spaces(text);

    Pos pos = Pos::major;
    auto major = numeric_identifier(text, pos);
    if (!major) return std::unexpected(major.error());
    c.major = major->value;
    text = major->rest;
    bool has_wildcard = false;

    if (!text.empty() && text[0] == '.') {
        text.remove_prefix(1);
        pos = Pos::minor;
        // A wildcard leaves the minor unset, and the operator changes only if none was written:
        // 1.* becomes ReqOp::wildcard, while >=1.* stays greater_eq and acts like >=1.
        if (take_wildcard(text)) {
            has_wildcard = true;
            if (default_op) c.op = ReqOp::wildcard;
        } else {
            auto minor = numeric_identifier(text, pos);
            if (!minor) return std::unexpected(minor.error());
            c.minor = minor->value;
            text = minor->rest;
        }
    }

    // Also reached after a minor wildcard, so 1.*.* is accepted while 1.*.3 fails: no number may
    // follow a wildcard.
    if (!text.empty() && text[0] == '.') {
        text.remove_prefix(1);
        pos = Pos::patch;
        if (take_wildcard(text)) {
            if (default_op) c.op = ReqOp::wildcard;
        } else if (has_wildcard) {
            return Fail("unexpected character after wildcard in version req");
        } else {
            auto patch = numeric_identifier(text, pos);
            if (!patch) return std::unexpected(patch.error());
            c.patch = patch->value;
            text = patch->rest;
        }
    }

    // A pre-release needs all three numbers before it. In 1.2-rc the -rc stays in rest, and the
    // caller reports a missing comma after the minor version number.
    if (c.patch && !text.empty() && text[0] == '-') {
        pos = Pos::pre;
        auto pre = identifier(text.substr(1), pos);
        if (!pre) return std::unexpected(pre.error());
        if (pre->ident.empty()) return empty_segment(pos);
        c.pre = std::string(pre->ident);
        text = pre->rest;
    }

    // Build metadata is allowed in a comparator but plays no part in matching.
    if (c.patch && !text.empty() && text[0] == '+') {
        pos = Pos::build;
        auto build = identifier(text.substr(1), pos);
        if (!build) return std::unexpected(build.error());
        if (build->ident.empty()) return empty_segment(pos);
        text = build->rest;
    }

    return ParsedComparator{std::move(c), pos, skip_spaces(text)};
}

constexpr std::size_t kMaxComparators = 32;

bool matches_exact(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (c.minor && v.minor != *c.minor) return false;
    if (c.patch && v.patch != *c.patch) return false;
    return v.pre == c.pre;
}

// Reaching a part that was left out ends in false, so >1.2 accepts 1.3.0 but not 1.2.9. For >=
// Comparator::matches adds matches_exact, which brings 1.2.9 in.
bool matches_greater(const Comparator& c, const Version& v) {
    if (v.major != c.major) return v.major > c.major;
    if (!c.minor) return false;
    if (v.minor != *c.minor) return v.minor > *c.minor;
    if (!c.patch) return false;
    if (v.patch != *c.patch) return v.patch > *c.patch;
    return compare_prerelease(v.pre, c.pre) > 0;
}

// Works like matches_greater with the direction turned round: <1.2 accepts 1.1.9 but not 1.2.0,
// and <=1.2 gains the 1.2.x releases from matches_exact.
bool matches_less(const Comparator& c, const Version& v) {
    if (v.major != c.major) return v.major < c.major;
    if (!c.minor) return false;
    if (v.minor != *c.minor) return v.minor < *c.minor;
    if (!c.patch) return false;
    if (v.patch != *c.patch) return v.patch < *c.patch;
    return compare_prerelease(v.pre, c.pre) < 0;
}

bool matches_tilde(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (c.minor && v.minor != *c.minor) return false;
    if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
    return compare_prerelease(v.pre, c.pre) >= 0;
}

bool matches_caret(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (!c.minor) return true;
    const auto minor = *c.minor;
    // Without a patch, ^1.2 takes minor 2 and above, while ^0.2 and ^0.0 take their own minor
    // alone, with any patch.
    if (!c.patch) {
        if (c.major > 0) return v.minor >= minor;
        return v.minor == minor;
    }
    const auto patch = *c.patch;
    if (c.major > 0) {
        if (v.minor != minor) return v.minor > minor;
        if (v.patch != patch) return v.patch > patch;
    } else if (minor > 0) {
        if (v.minor != minor) return false;
        if (v.patch != patch) return v.patch > patch;
    } else if (v.minor != minor || v.patch != patch) {
        return false;
    }
    // Reached only when all three numbers are equal, so the pre-release decides: ^1.2.3-beta turns
    // down 1.2.3-alpha.
    return compare_prerelease(v.pre, c.pre) >= 0;
}

}  // namespace

namespace {

// Two non-empty lists of dot-separated identifiers, one identifier after the other: numeric ones
// below the others, two numeric ones by `numeric`, the others as ASCII text; where all are equal,
// the shorter list first.
template <typename Numeric>
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, Numeric numeric) {
    Splitter left{a};
    Splitter right{b};
    std::string_view l;
    std::string_view r;
    // Gives alpha < alpha.1 < alpha.beta: the first pair is settled by length, the second by
    // numeric before text.
    while (left.next(l)) {
        if (!right.next(r)) return std::strong_ordering::greater;
        const bool ld = all_digits(l);
        const bool rd = all_digits(r);
        if (ld && !rd) return std::strong_ordering::less;
        if (!ld && rd) return std::strong_ordering::greater;
        // Both identifiers are of the same kind by now, so ld alone picks the comparison.
        if (auto o = ld ? numeric(l, r) : l <=> r; o != 0) return o;
    }
    return right.next(r) ? std::strong_ordering::less : std::strong_ordering::equal;
}

}  // namespace

// A version without a pre-release ranks above the same version with one, so 1.0.0-rc sorts before
// 1.0.0. The empty cases are settled first because compare_identifiers expects non-empty lists.
std::strong_ordering compare_prerelease(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return std::strong_ordering::equal;
        return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return compare_identifiers(a, b, [](std::string_view l, std::string_view r) {
        // Numeric identifiers have no leading zeros, so the longer one is the larger.
        if (auto o = l.size() <=> r.size(); o != 0) return o;
        return l <=> r;
    });
}

// Here the empty side ranks lowest, the reverse of compare_prerelease: 1.0.0 sorts before 1.0.0+1.
std::strong_ordering compare_build(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return std::strong_ordering::equal;
        return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_identifiers(a, b, [](std::string_view l, std::string_view r) {
        // 0 < 00 < 1 < 01 < 2: by value, then the shorter text first.
        auto lv = l.substr(std::min(l.find_first_not_of('0'), l.size()));
        // For an all-zero identifier the search gives npos, on which substr would throw. Clamping
        // to the size leaves an empty view instead, which sorts below the digits of any nonzero
        // number.
        auto rv = r.substr(std::min(r.find_first_not_of('0'), r.size()));
        if (auto o = lv.size() <=> rv.size(); o != 0) return o;
        if (auto o = lv <=> rv; o != 0) return o;
        return l.size() <=> r.size();
    });
}

// Because build metadata breaks the last tie, 1.0.0+1 and 1.0.0+2 are ordered here, although no
// comparator tells them apart.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto o = a.major <=> b.major; o != 0) return o;
    if (auto o = a.minor <=> b.minor; o != 0) return o;
    if (auto o = a.patch <=> b.patch; o != 0) return o;
    if (auto o = compare_prerelease(a.pre, b.pre); o != 0) return o;
    return compare_build(a.build, b.build);
}

// Needs all three numbers and must use up the whole text, so 1.2 fails, and so does 1.2.3 with a
// space after it. pre and build are copied without their leading - or + sign.
std::expected<Version, std::string> Version::parse(std::string_view text) {
    if (text.empty()) return Fail("empty string, expected a semver version");
    Version v;
    auto major = numeric_identifier(text, Pos::major);
    if (!major) return std::unexpected(major.error());
    v.major = major->value;
    auto rest = dot(major->rest, Pos::major);
    if (!rest) return std::unexpected(rest.error());
    auto minor = numeric_identifier(*rest, Pos::minor);
    if (!minor) return std::unexpected(minor.error());
    v.minor = minor->value;
    rest = dot(minor->rest, Pos::minor);
    if (!rest) return std::unexpected(rest.error());
    auto patch = numeric_identifier(*rest, Pos::patch);
    if (!patch) return std::unexpected(patch.error());
    v.patch = patch->value;
    std::string_view tail = patch->rest;
    Pos pos = Pos::patch;
    // The pre-release must be looked for before the build, since a - after the + belongs to the
    // build identifier: 1.0.0+a-b has build a-b and no pre-release.
    if (!tail.empty() && tail[0] == '-') {
        pos = Pos::pre;
        auto pre = identifier(tail.substr(1), pos);
        if (!pre) return std::unexpected(pre.error());
        if (pre->ident.empty()) return empty_segment(pos);
        v.pre = std::string(pre->ident);
        tail = pre->rest;
    }
    if (!tail.empty() && tail[0] == '+') {
        pos = Pos::build;
        auto build = identifier(tail.substr(1), pos);
        if (!build) return std::unexpected(build.error());
        if (build->ident.empty()) return empty_segment(pos);
        v.build = std::string(build->ident);
        tail = build->rest;
    }
    if (!tail.empty()) return unexpected_char_after(pos, tail);
    return v;
}

std::string Version::to_string() const {
    std::string out;
    // Room for three 20-digit numbers and two dots, plus each optional part with its sign.
    out.reserve(3 * 20 + 2 + (pre.empty() ? 0 : pre.size() + 1) +
                (build.empty() ? 0 : build.size() + 1));
    // Each number in a buffer of its own, the most a 64-bit number takes, so that no write
    // depends on an earlier conversion having stopped short.
    const auto append_number = [&out](std::uint64_t n) {
        char digits[20];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    };
    append_number(major);
    out += '.';
    append_number(minor);
    out += '.';
    append_number(patch);
    if (!pre.empty()) {
        out += '-';
        out += pre;
    }
    if (!build.empty()) {
        out += '+';
        out += build;
    }
    return out;
}

std::string format_version(const Version& v) {
    return v.to_string();
}

bool Comparator::matches(const Version& v) const {
    switch (op) {
        case ReqOp::exact:
        case ReqOp::wildcard:
            return matches_exact(*this, v);
        case ReqOp::greater:
            return matches_greater(*this, v);
        case ReqOp::greater_eq:
            return matches_exact(*this, v) || matches_greater(*this, v);
        case ReqOp::less:
            return matches_less(*this, v);
        case ReqOp::less_eq:
            return matches_exact(*this, v) || matches_less(*this, v);
        case ReqOp::tilde:
            return matches_tilde(*this, v);
        case ReqOp::caret:
            return matches_caret(*this, v);
    }
    return false;
}

// A lone *, x or X gives an empty comparator list. Empty text, or spaces alone, is an error,
// raised when comparator() finds no major number.
std::expected<VersionReq, std::string> VersionReq::parse(std::string_view text) {
    text = skip_spaces(text);
    {
        std::string_view after = text;
        char which = 0;
        if (take_wildcard(after, &which)) {
            after = skip_spaces(after);
            if (after.empty()) return VersionReq{};
            if (after[0] == ',') {
                return Fail(std::string("wildcard req (") + which +
                            ") must be the only comparator in the version req");
            }
            return Fail("unexpected character after wildcard in version req");
        }
    }
    VersionReq req;
    for (;;) {
        auto parsed = comparator(text);
        if (!parsed) {
            // comparator() cannot start with a wildcard and has already failed on it. This second
            // look at the same text gives "1, *" a message about the wildcard; other failures keep
            // their own error.
            std::string_view after = text;
            char which = 0;
            if (take_wildcard(after, &which)) {
                after = skip_spaces(after);
                if (after.empty() || after[0] == ',') {
                    return Fail(std::string("wildcard req (") + which +
                                ") must be the only comparator in the version req");
                }
            }
            return std::unexpected(parsed.error());
        }
        req.comparators.push_back(std::move(parsed->cmp));
        std::string_view rest = parsed->rest;
        if (rest.empty()) return req;
        if (rest[0] != ',') {
            return Fail("expected comma after " + std::string(pos_name(parsed->pos)) + ", found " +
                        quote_char(rest));
        }
        // Tested only when a comma follows, so 32 comparators are accepted and the comma
        // announcing a 33rd is refused.
        if (req.comparators.size() == kMaxComparators) {
            return Fail("excessive number of version comparators");
        }
        // A trailing comma leaves empty text here, which the next round rejects.
        text = skip_spaces(rest.substr(1));
    }
}

// With an empty list, as parsed from *, the result is true for a release and false for a
// pre-release.
bool VersionReq::matches(const Version& v) const {
    for (const auto& c : comparators) {
        if (!c.matches(v)) return false;
    }
    // A pre-release must also share all three numbers with a comparator that names a pre-release
    // itself: >=1.2.3-alpha accepts 1.2.3-beta but not 1.3.0-beta. A minor or patch left out of
    // the comparator never compares equal here.
    if (v.pre.empty()) return true;
    for (const auto& c : comparators) {
        if (c.major == v.major && c.minor == v.minor && c.patch == v.patch && !c.pre.empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace wordmere::contracts
