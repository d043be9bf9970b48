// The header section: length word, one UTF-16LE XML element, Adler-32.

#include <fmt/format.h>

#include "endian.hpp"
#include "white_space.hpp"
#include "wordmere/base/ascii.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/mdx/sections.hpp"

namespace wordmere::mdx {

// Reads twice from offset 0: first the length word, then the section as a whole, so that
// parse_header_bytes receives it complete with its length and checksum.
MdictResult<MdictHeader> read_header_section(MdictSource& source, MdictKind kind,
                                             const MdictOpenOptions& options,
                                             MemoryBudget& budget) {
    auto length_reservation = budget.reserve(4);
    if (!length_reservation) return fail(length_reservation.error());
    auto word = read_source_range(source, 0, 4, "header length");
    if (!word) return fail(word.error());
    const std::uint64_t text_length = detail::load_be32(word->data());
    // The length comes from the file, so it is held against the limit before memory is reserved or
    // read for it.
    if (text_length > options.header_xml_bytes)
        return fail(
            MdictError::limit_exceeded("header_xml_bytes", text_length, options.header_xml_bytes));
    if (text_length % 2 != 0)
        return fail(MdictError::invalid("header XML length is not UTF-16LE aligned"));
    // Four bytes of length before the text and four of checksum after it: a text of 100 bytes
    // makes a section of 108. The sum is done in 64 bits, so the largest 32-bit length cannot wrap
    // it.
    const std::uint64_t section_length = text_length + 8;
    if (source.length() < section_length)
        return fail(MdictError::truncated("header section", section_length, source.length()));
    // This reservation is still in scope while parse_header_bytes makes its own, so the budget has
    // to cover both together.
    auto section_reservation = budget.reserve(section_length);
    if (!section_reservation) return fail(section_reservation.error());
    auto section = read_source_range(source, 0, section_length, "header section");
    if (!section) return fail(section.error());
    return parse_header_bytes(section->span(), kind, options.header_attributes,
                              options.verify_checksums, budget);
}

// Takes the section from checksum test to finished header. It repeats the length checks of
// read_header_section, so it can also be called on bytes from elsewhere; bytes beyond the section
// are ignored.
MdictResult<MdictHeader> parse_header_bytes(std::span<const std::byte> section, MdictKind kind,
                                            std::uint64_t header_attributes, bool verify_checksums,
                                            MemoryBudget& budget) {
    if (section.size() < 4) return fail(MdictError::truncated("header length", 4, section.size()));
    const std::uint32_t text_length = detail::load_be32(section.data());
    const std::uint64_t section_length = static_cast<std::uint64_t>(text_length) + 8;
    if (section.size() < section_length)
        return fail(MdictError::truncated("header section", section_length, section.size()));
    if (text_length % 2 != 0)
        return fail(MdictError::invalid("header XML length is not UTF-16LE aligned"));

    // One estimate is charged up front for the whole parse, and the same number is passed on into
    // the header. For a text of 400 bytes and a limit of 64 attributes it is 3200 + 48 * min(101,
    // 64) + 296 = 6568.
    const std::uint64_t working_bytes =
        8 * static_cast<std::uint64_t>(text_length) +
        48 * std::min<std::uint64_t>(text_length / 4 + 1, header_attributes) + 296;
    auto working = budget.reserve(working_bytes);
    if (!working) return fail(working.error());

    auto text_bytes = section.subspan(4, text_length);
    // With checking off the stored value is not read, but its four bytes must still be there
    // because the size test above counts them.
    if (verify_checksums) {
        // The checksum is little-endian, unlike the length word, and covers the raw UTF-16 bytes
        // without that word.
        const std::uint32_t stored = detail::load_le32(section.data() + 4 + text_length);
        const std::uint32_t computed = adler32(text_bytes);
        if (stored != computed)
            return fail(MdictError::checksum_mismatch("header xml", stored, computed));
    }
    auto decoded = decode_text(TextEncoding::Utf16Le, text_bytes, "header xml");
    if (!decoded) return fail(decoded.error());

    std::string_view view = *decoded;
    // NULs go first and white space second, so an ending of line break and then NUL is removed
    // completely. A NUL that lies inside the white space stays and is left for the parser to
    // refuse.
    while (!view.empty() && view.front() == '\0')
        view.remove_prefix(1);
    while (!view.empty() && view.back() == '\0')
        view.remove_suffix(1);
    view = detail::trim_white_space(view);

    std::string text;
    try {
        text.assign(view);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("header XML", view.size()));
    }
    // The tag, names and values are copied or decoded into new strings, so text can be moved on
    // afterwards.
    auto parsed = parse_header_xml(text, header_attributes);
    if (!parsed) return fail(parsed.error());
    return interpret_header_attributes(kind, text_length, std::move(text), std::move(*parsed),
                                       working_bytes);
}

namespace {

// Tests ASCII bytes only, so the bytes of a multi-byte UTF-8 character are not mistaken for white
// space.
bool xml_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Turns a failed allocation into an error value that carries the label.
MdictResult<std::string> copy_text(std::string_view text, std::string_view label) {
    try {
        return std::string(text);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed(label, text.size()));
    }
}

}  // namespace

// A parser for one element with attributes and no content. It accepts "<T a='1'/>", "<T
// a='1'></T>" and also "<T a='1'>" with no closing tag; comments, nested elements and text inside
// are refused. The index i moves forward only, and reads of text[i] come after a test against n.
MdictResult<ParsedHeaderXml> parse_header_xml(std::string_view text,
                                              std::uint64_t header_attributes) {
    if (text.empty() || text[0] != '<')
        return fail(MdictError::invalid("header xml must start with '<'"));
    const std::size_t n = text.size();
    std::size_t i = 1;
    while (i < n && !xml_space(text[i]) && text[i] != '/' && text[i] != '>')
        ++i;
    if (i == 1) return fail(MdictError::invalid("empty top-level header tag"));
    ParsedHeaderXml out;
    auto tag = copy_text(text.substr(1, i - 1), "header tag name");
    if (!tag) return fail(tag.error());
    out.tag = std::move(*tag);

    bool self_closing = false;
    // Each round handles one white space character, the end of the tag, or one whole attribute.
    // White space between attributes is optional, since a new name may follow a closing quote
    // directly.
    for (;;) {
        if (i >= n) return fail(MdictError::invalid("unterminated header xml tag"));
        char c = text[i];
        if (xml_space(c)) {
            ++i;
            continue;
        }
        if (c == '/') {
            if (i + 1 >= n || text[i + 1] != '>')
                return fail(MdictError::invalid("invalid self-closing header tag"));
            self_closing = true;
            i += 2;
            break;
        }
        if (c == '>') {
            ++i;
            break;
        }
        // Tested before the attribute is parsed, so exactly header_attributes of them are accepted
        // and the next one is reported as that number plus one.
        if (out.attributes.size() >= header_attributes)
            return fail(MdictError::limit_exceeded("header_attributes", out.attributes.size() + 1,
                                                   header_attributes));
        std::size_t name_start = i;
        // A slash does not end a name. In "<T a/>" the name becomes "a/", and the missing '=' is
        // then the error.
        while (i < n && !xml_space(text[i]) && text[i] != '=' && text[i] != '>')
            ++i;
        if (i == name_start) return fail(MdictError::invalid("empty header XML attribute name"));
        auto name = copy_text(text.substr(name_start, i - name_start), "header attribute name");
        if (!name) return fail(name.error());
        // The comparison is exact, so "Title" and "title" may both pass here; aliases finds such
        // pairs later. The scan over earlier names stays bounded by the attribute limit.
        for (const auto& a : out.attributes)
            if (a.name == *name)
                return fail(MdictError::invalid_message("duplicate exact header XML attribute"));
        while (i < n && xml_space(text[i]))
            ++i;
        if (i >= n || text[i] != '=')
            return fail(MdictError::invalid("expected '=' in header xml attribute"));
        ++i;
        while (i < n && xml_space(text[i]))
            ++i;
        if (i >= n || (text[i] != '"' && text[i] != '\''))
            return fail(MdictError::invalid("expected quoted header xml attribute"));
        const char quote = text[i++];
        // Only the same quote ends the value, so the other quote and '>' may stand inside it.
        std::size_t close = text.find(quote, i);
        if (close == std::string_view::npos)
            return fail(MdictError::invalid("unterminated header xml attribute value"));
        // Entities are decoded after the end has been found, so &quot; inside a double-quoted
        // value does not close it.
        auto value = decode_xml_entities(text.substr(i, close - i));
        if (!value) return fail(value.error());
        try {
            out.attributes.push_back({std::move(*name), std::move(*value)});
        } catch (const std::bad_alloc&) {
            return fail(MdictError::allocation_failed(
                "header attributes", (out.attributes.size() + 1) * sizeof(HeaderAttribute)));
        }
        i = close + 1;
    }

    while (i < n && xml_space(text[i]))
        ++i;
    // The text may end here for a self-closing tag and for an open tag that has no closing one.
    if (i >= n) return out;
    if (self_closing)
        return fail(MdictError::invalid("trailing content after top-level header tag"));
    // With a single character left, compare looks at that one alone, finds a difference and stays
    // in bounds.
    if (text.compare(i, 2, "</") != 0)
        return fail(
            MdictError::invalid("content inside top-level header element is not supported"));
    i += 2;
    std::size_t close_start = i;
    while (i < n && !xml_space(text[i]) && text[i] != '>')
        ++i;
    // The match is case-sensitive. Space is allowed after the closing name but not before it,
    // where the name would come out empty and could not match the tag.
    if (text.substr(close_start, i - close_start) != out.tag)
        return fail(MdictError::invalid("mismatched top-level header closing tag"));
    while (i < n && xml_space(text[i]))
        ++i;
    if (i >= n || text[i] != '>')
        return fail(MdictError::invalid("malformed top-level header closing tag"));
    ++i;
    while (i < n && xml_space(text[i]))
        ++i;
    if (i < n) return fail(MdictError::invalid("trailing content after top-level header element"));
    return out;
}

namespace {

// Unsigned 32-bit number, optional leading "+", no other sign.
std::optional<std::uint32_t> parse_u32(std::string_view digits, int base) {
    // Takes one plus sign at most, so "+65" is 65 while "+" alone and an empty string give
    // nothing.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + d;
        // Tested after each digit, so value is below 2^32 before the next multiplication and the
        // 64-bit product cannot overflow.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// Decodes in one pass and does not look again at what it has produced: "&amp;lt;" becomes "&lt;"
// and not "<". The five predefined entities and numeric references are known; another name is an
// error.
MdictResult<std::string> decode_xml_entities(std::string_view value) {
    std::string out;
    try {
        // The decoded form is no longer than the source, since the shortest reference has four
        // characters and gives one byte. The appends below therefore stay within this reservation.
        out.reserve(value.size());
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("header attribute value", value.size()));
    }
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t amp = value.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(value.substr(i));
            break;
        }
        out.append(value.substr(i, amp - i));
        // A bare ampersand is not tolerated. Without a later semicolon it is unterminated, and in
        // "a & b;" the text " b" is taken as an entity name and refused.
        std::size_t semi = value.find(';', amp + 1);
        if (semi == std::string_view::npos)
            return fail(MdictError::invalid("unterminated XML entity"));
        std::string_view entity = value.substr(amp + 1, semi - amp - 1);
        if (entity == "lt") {
            out.push_back('<');
        } else if (entity == "gt") {
            out.push_back('>');
        } else if (entity == "amp") {
            out.push_back('&');
        } else if (entity == "quot") {
            out.push_back('"');
        } else if (entity == "apos") {
            out.push_back('\'');
        } else if (entity.size() >= 2 && entity[0] == '#' &&
                   (entity[1] == 'x' || entity[1] == 'X')) {
            // Skips '#' and 'x', so "#x41" is parsed as 41 in base 16, which is 65 or 'A'.
            auto cp = parse_u32(entity.substr(2), 16);
            if (!cp) return fail(MdictError::invalid("invalid hex xml entity"));
            // Surrogates and values above 0x10FFFF have no UTF-8 form, so they must not reach
            // encode_utf8.
            if ((*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF)
                return fail(MdictError::invalid("invalid hex xml codepoint"));
            char buf[4];
            out.append(buf, base::encode_utf8(static_cast<char32_t>(*cp), buf));
        } else if (!entity.empty() && entity[0] == '#') {
            auto cp = parse_u32(entity.substr(1), 10);
            if (!cp) return fail(MdictError::invalid("invalid decimal xml entity"));
            if ((*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF)
                return fail(MdictError::invalid("invalid decimal xml codepoint"));
            char buf[4];
            out.append(buf, base::encode_utf8(static_cast<char32_t>(*cp), buf));
        } else {
            return fail(MdictError::invalid("unsupported xml entity"));
        }
        i = semi + 1;
    }
    return out;
}

namespace {

// Collects the attributes whose names match without regard to ASCII case, in file order. The
// pointers lead into xml.attributes, so they hold no longer than that vector stays unchanged.
std::vector<const HeaderAttribute*> aliases(const ParsedHeaderXml& xml, std::string_view name) {
    std::vector<const HeaderAttribute*> found;
    for (const auto& a : xml.attributes)
        if (base::equals_ascii_ci(a.name, name)) found.push_back(&a);
    return found;
}

MdictError conflict(std::string_view name) {
    return MdictError::invalid_message(
        fmt::format("conflicting aliases for header attribute {}", name));
}

// A text attribute; nothing when absent.
MdictResult<const std::string*> text_attribute(const ParsedHeaderXml& xml, std::string_view name) {
    // Several spellings of one name are fine as long as their values are identical byte for byte;
    // otherwise the header is refused, as neither value can be preferred. The result points into
    // xml.
    auto found = aliases(xml, name);
    if (found.empty()) return nullptr;
    for (const auto* a : found)
        if (a->value != found[0]->value) return fail(conflict(name));
    return &found[0]->value;
}

MdictResult<std::optional<std::string>> optional_text(const ParsedHeaderXml& xml,
                                                      std::string_view name) {
    auto value = text_attribute(xml, name);
    if (!value) return fail(value.error());
    // An empty value counts as absent, so later code has one case to handle for both.
    if (*value == nullptr || (*value)->empty()) return std::optional<std::string>{};
    auto copy = copy_text(**value, name);
    if (!copy) return fail(copy.error());
    return std::optional<std::string>(std::move(*copy));
}

// Each spelling is checked, not just the first, and an empty value is an error here and not the
// fallback. "yes" and "YES" agree, because the parsed values are compared and not the text.
MdictResult<bool> yes_no(const ParsedHeaderXml& xml, std::string_view name, bool fallback) {
    auto found = aliases(xml, name);
    std::optional<bool> result;
    for (const auto* a : found) {
        bool v;
        if (base::equals_ascii_ci(a->value, "yes"))
            v = true;
        else if (base::equals_ascii_ci(a->value, "no"))
            v = false;
        else
            return fail(MdictError::invalid_message(
                fmt::format("header attribute {} must be Yes or No", name)));
        if (result && *result != v) return fail(conflict(name));
        result = v;
    }
    return result.value_or(fallback);
}

// Accepts "No" as 0, "Yes" as 1, or a decimal number from 0 to 3 with an optional plus sign. "+2"
// gives 2, "7" is refused for unknown bits, and "256" is malformed.
MdictResult<std::uint8_t> encrypted_value(std::string_view value) {
    auto malformed = [] {
        return MdictError::invalid_message("header attribute Encrypted is malformed");
    };
    if (value.empty()) return fail(malformed());
    if (base::equals_ascii_ci(value, "no")) return 0;
    if (base::equals_ascii_ci(value, "yes")) return 1;
    std::string_view digits = value;
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail(malformed());
    unsigned number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail(malformed());
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Stopping above 255 keeps a long run of digits from overflowing number.
        if (number > 255) return fail(malformed());
    }
    if (number >= 4)
        return fail(MdictError::invalid_message(
            fmt::format("header attribute Encrypted contains unknown bits 0x{:02x}", number)));
    return static_cast<std::uint8_t>(number);
}

}  // namespace

// Turns the raw attributes into typed fields and returns at the first one that is missing or
// contradicts itself. The version strings are copied as they stand; read_mdict_layout parses them
// afterwards, so an empty version passes here and fails there.
MdictResult<MdictHeader> interpret_header_attributes(MdictKind kind, std::uint32_t xml_length,
                                                     std::string text, ParsedHeaderXml parsed,
                                                     std::uint64_t working_bytes) {
    // The tag must fit the kind the caller asked for, so an Mdd file opened as Mdx is refused
    // here.
    const std::string_view expected_tag = kind == MdictKind::Mdx ? "Dictionary" : "Library_Data";
    if (parsed.tag != expected_tag)
        return fail(MdictError::invalid("unexpected top-level header tag"));
    MdictHeader h;

    auto generated = text_attribute(parsed, "GeneratedByEngineVersion");
    if (!generated) return fail(generated.error());
    if (*generated == nullptr) return fail(MdictError::invalid("missing GeneratedByEngineVersion"));
    auto generated_copy = copy_text(**generated, "GeneratedByEngineVersion");
    if (!generated_copy) return fail(generated_copy.error());
    h.generated_by_engine_version = std::move(*generated_copy);

    auto required = text_attribute(parsed, "RequiredEngineVersion");
    if (!required) return fail(required.error());
    // An absent required version falls back to the generated one, so both then have the same major
    // number. One that is present but empty is copied as empty and does not fall back.
    auto required_copy = *required != nullptr ? copy_text(**required, "RequiredEngineVersion")
                                              : copy_text(h.generated_by_engine_version,
                                                          "effective RequiredEngineVersion");
    if (!required_copy) return fail(required_copy.error());
    h.required_engine_version = std::move(*required_copy);

    std::optional<std::uint8_t> encrypted;
    for (const auto* a : aliases(parsed, "Encrypted")) {
        auto v = encrypted_value(a->value);
        if (!v) return fail(v.error());
        // Compares the parsed numbers, so "Yes" and "1" in two spellings of the name do not
        // conflict.
        if (encrypted && *encrypted != *v) return fail(conflict("Encrypted"));
        encrypted = *v;
    }
    h.encrypted = encrypted.value_or(0);

    auto encoding = optional_text(parsed, "Encoding");
    if (!encoding) return fail(encoding.error());
    h.encoding = std::move(*encoding);
    auto format = optional_text(parsed, "Format");
    if (!format) return fail(format.error());
    h.format = std::move(*format);

    // Without the attribute, Mdd keys are case-sensitive and Mdx keys are not.
    auto case_sensitive = yes_no(parsed, "KeyCaseSensitive", kind == MdictKind::Mdd);
    if (!case_sensitive) return fail(case_sensitive.error());
    h.key_case_sensitive = *case_sensitive;
    auto strip = yes_no(parsed, "StripKey", false);
    if (!strip) return fail(strip.error());
    h.strip_key = *strip;

    auto description = optional_text(parsed, "Description");
    if (!description) return fail(description.error());
    h.description = std::move(*description);
    auto title = optional_text(parsed, "Title");
    if (!title) return fail(title.error());
    h.title = std::move(*title);
    auto creation_date = optional_text(parsed, "CreationDate");
    if (!creation_date) return fail(creation_date.error());
    h.creation_date = std::move(*creation_date);

    // The moves come last because generated and required above still point into parsed.attributes.
    h.text = std::move(text);
    h.tag = std::move(parsed.tag);
    h.attributes = std::move(parsed.attributes);
    h.xml_length = xml_length;
    h.working_bytes = working_bytes;
    return h;
}

}  // namespace wordmere::mdx
