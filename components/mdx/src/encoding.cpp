// Text encodings of keys and records. UTF-8 and UTF-16LE are decoded here; the legacy Chinese
// encodings go through ICU's converters.

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <fmt/format.h>

#include "white_space.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/mdx/format.hpp"

namespace wordmere::mdx {

// These names end up in InvalidText errors through decode_legacy, so a change here changes the
// text of those errors.
std::string_view diagnostic_name(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8:
            return "utf-8";
        case TextEncoding::Utf16Le:
            return "utf-16le";
        case TextEncoding::Gbk:
            return "gbk";
        case TextEncoding::Gb18030:
            return "gb18030";
        case TextEncoding::Big5:
            return "big5";
    }
    return "utf-8";
}

// An absent name means UTF-8, but a name that is present and blank matches nothing and is refused
// as unsupported.
MdictResult<TextEncoding> parse_text_encoding(std::optional<std::string_view> name) {
    std::string_view text = name.value_or("UTF-8");
    std::string_view trimmed = detail::trim_white_space(text);
    // Only the input is folded to lower case, so the candidates below must be written in lower
    // case. "UTF-8" folds to "utf-8" and matches; the folding is ASCII only and does not depend on
    // the locale.
    auto is = [&](std::string_view candidate) {
        if (candidate.size() != trimmed.size()) return false;
        for (std::size_t i = 0; i < candidate.size(); ++i) {
            char c = trimmed[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != candidate[i]) return false;
        }
        return true;
    };
    if (is("utf-8") || is("utf8")) return TextEncoding::Utf8;
    if (is("utf-16") || is("utf16") || is("utf-16le")) return TextEncoding::Utf16Le;
    // GB2312 is decoded as GBK, which contains it.
    if (is("gbk") || is("gb2312")) return TextEncoding::Gbk;
    if (is("gb18030")) return TextEncoding::Gb18030;
    if (is("big5")) return TextEncoding::Big5;
    if (is("iso8859-1") || is("iso-8859-1") || is("latin1"))
        return fail(
            MdictError::unsupported("ISO8859-1 text encoding (MDict byte semantics unresolved)"));
    return fail(MdictError::unsupported("text encoding"));
}

// Gives an upper bound on the UTF-8 size, not the exact size; decode_legacy sizes its output
// buffer with it.
MdictResult<std::uint64_t> max_decoded_text_bytes(TextEncoding encoding,
                                                  std::uint64_t stored_bytes) {
    std::uint64_t result = 0;
    switch (encoding) {
        case TextEncoding::Utf8:
            return stored_bytes;
        case TextEncoding::Utf16Le: {
            // Rounds the byte count up to whole 16-bit units and allows three UTF-8 bytes for
            // each: 5 stored bytes count as 3 units, so 9 bytes. A surrogate pair stays within
            // this, as its 4 stored bytes allow 6 and need 4.
            std::uint64_t plus_one = 0;
            if (__builtin_add_overflow(stored_bytes, 1, &plus_one) ||
                __builtin_mul_overflow(plus_one / 2, 3, &result))
                return fail(MdictError::invalid("UTF-16 decoded length overflow"));
            return result;
        }
        default:
            // One stored byte gives at most three UTF-8 bytes: a lone byte gives at most one
            // BMP character, a two-byte sequence at most two characters of two or three bytes,
            // a four-byte sequence one supplementary character of four.
            if (__builtin_mul_overflow(stored_bytes, 3, &result))
                return fail(MdictError::invalid("decoded text length overflow"));
            return result;
    }
}

// Returns the text without its terminator, together with the offset just after the terminator,
// where a following string would begin. The text is a view into bytes, so it is valid no longer
// than they are. A start equal to the size is in range but yields the missing terminator error.
MdictResult<TerminatedText> find_terminated_text(bool utf16, std::span<const std::byte> bytes,
                                                 std::uint64_t start, std::string_view label) {
    if (start > bytes.size()) return fail(MdictError::invalid("terminated string offset overflow"));
    const std::byte* base = bytes.data();
    const std::size_t size = bytes.size();
    if (!utf16) {
        // memchr must not see a null pointer, even for no bytes.
        const void* hit = start < size ? std::memchr(base + start, 0, size - start) : nullptr;
        if (hit == nullptr)
            return fail(
                MdictError::invalid_message(fmt::format("missing terminator for {}", label)));
        std::size_t at = static_cast<const std::byte*>(hit) - base;
        return TerminatedText{bytes.subspan(start, at - start), at + 1};
    }
    // Steps in whole units counted from start, so a zero pair that straddles two units is not
    // taken for the end. In 00 41 00 00 the match is at offset 2. The loop keeps at no greater
    // than size, so the subtraction cannot wrap, and an odd last byte is ignored.
    for (std::uint64_t at = start; size - at >= 2; at += 2) {
        if (base[at] == std::byte{0} && base[at + 1] == std::byte{0})
            return TerminatedText{bytes.subspan(start, at - start), at + 2};
    }
    return fail(
        MdictError::invalid_message(fmt::format("missing UTF-16 terminator for {}", label)));
}

namespace {

// Strict decoding: an odd byte count or an unpaired surrogate fails the whole text, and no
// replacement character is put in.
MdictResult<std::string> decode_utf16le(std::span<const std::byte> bytes, std::string_view label) {
    const std::size_t n = bytes.size();
    if (n % 2 != 0) return fail(MdictError::invalid_text(label, "utf-16le"));
    std::string out;
    try {
        // Three output bytes per two input bytes is the worst case, reached by BMP characters from
        // U+0800 up.
        out.resize(n + n / 2);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed(label, n + n / 2));
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t w = 0;
    for (std::size_t i = 0; i < n; i += 2) {
        std::uint32_t cp = p[i] | (static_cast<std::uint32_t>(p[i + 1]) << 8);
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A low surrogate may not come first, and a high one needs two more bytes; the length
            // test also keeps the reads of p[i + 2] and p[i + 3] in bounds.
            if (cp >= 0xDC00 || i + 3 >= n)
                return fail(MdictError::invalid_text(label, "utf-16le"));
            std::uint32_t low = p[i + 2] | (static_cast<std::uint32_t>(p[i + 3]) << 8);
            if (low < 0xDC00 || low > 0xDFFF)
                return fail(MdictError::invalid_text(label, "utf-16le"));
            // Each half carries ten bits above an offset of 0x10000. D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low half; the loop's own step then skips the high half.
            i += 2;
        }
        // Four bytes of output come from four bytes of input, so n + n / 2 always suffices;
        // grow anyway should the arithmetic ever be wrong.
        if (out.size() - w < 4) {
            try {
                out.resize(out.size() + 16);
            } catch (const std::bad_alloc&) {
                return fail(MdictError::allocation_failed(label, out.size() + 16));
            }
        }
        w += base::encode_utf8(cp, out.data() + w);
    }
    // Cuts off the unused tail, since the buffer was sized for the worst case.
    out.resize(w);
    return out;
}

// One converter per encoding and thread: opening an ICU converter costs more than decoding a key.
class LegacyDecoder {
  public:
    ~LegacyDecoder() {
        for (auto* c : converters_)
            if (c != nullptr) ucnv_close(c);
    }
    // Opens the converter on first use and keeps it in its slot after that. The object keeps
    // ownership, so callers must not close the result. Null means that ICU could not open or
    // configure the converter; the slot then stays empty and the next call tries again.
    UConverter* get(TextEncoding encoding) {
        // The legacy encodings must have the enum values 2 to 4 in a row, or the index leaves the
        // three-element array. UTF-8 and UTF-16LE must not be passed in.
        int slot = static_cast<int>(encoding) - 2;
        if (converters_[slot] == nullptr) {
            // The WHATWG GBK decoder is its gb18030 decoder, and its Big5 is Big5-HKSCS.
            const char* name = encoding == TextEncoding::Big5 ? "ibm-1375_P100-2008" : "gb18030";
            UErrorCode status = U_ZERO_ERROR;
            UConverter* c = ucnv_open(name, &status);
            if (U_FAILURE(status)) return nullptr;
            // Makes malformed input stop the conversion with an error status, where ICU's default
            // would substitute a replacement character.
            ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
            if (U_FAILURE(status)) {
                ucnv_close(c);
                return nullptr;
            }
            converters_[slot] = c;
        }
        // A decode that failed half way can leave a partial sequence in the converter, which would
        // otherwise run into the next text.
        ucnv_resetToUnicode(converters_[slot]);
        return converters_[slot];
    }

  private:
    UConverter* converters_[3] = {nullptr, nullptr, nullptr};
};

// Works in two passes: ICU turns the stored bytes into UTF-16 units, and the loop below turns
// those into UTF-8.
MdictResult<std::string> decode_legacy(TextEncoding encoding, std::span<const std::byte> bytes,
                                       std::string_view label) {
    auto bound = max_decoded_text_bytes(encoding, bytes.size());
    if (!bound) return fail(bound.error());
    // ICU converters hold state and must not be used by two threads at once, hence one set per
    // thread.
    thread_local LegacyDecoder decoders;
    UConverter* converter = decoders.get(encoding);
    if (converter == nullptr) return fail(MdictError::unsupported("text encoding"));
    // Every stored byte gives at most one UTF-16 unit (a four-byte sequence gives two).
    std::u16string units;
    std::string out;
    try {
        // The extra unit keeps the target buffer non-empty even when there are no input bytes.
        units.resize(bytes.size() + 1);
        out.resize(*bound);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed(label, *bound));
    }
    const char* source = reinterpret_cast<const char*>(bytes.data());
    const char* source_end = source + bytes.size();
    UChar* target = units.data();
    UChar* target_end = units.data() + units.size();
    UErrorCode status = U_ZERO_ERROR;
    // The true argument marks the end of the input, so a sequence cut off at the last byte is
    // reported as an error and not held back for a later call.
    ucnv_toUnicode(converter, &target, target_end, &source, source_end, nullptr, true, &status);
    // Must come before the general failure test, because ICU counts the overflow status as a
    // failure too and it would then be reported as bad text.
    if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && source != source_end))
        return fail(MdictError::invalid("text decoder did not consume bounded input"));
    if (U_FAILURE(status)) return fail(MdictError::invalid_text(label, diagnostic_name(encoding)));
    std::size_t w = 0;
    for (const UChar* u = units.data(); u < target; ++u) {
        std::uint32_t cp = *u;
        if (cp >= 0xD800 && cp <= 0xDBFF && u + 1 < target && u[1] >= 0xDC00 && u[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[1] - 0xDC00);
            ++u;
        }
        if (out.size() - w < 4)
            return fail(MdictError::invalid("text decoder did not consume bounded input"));
        w += base::encode_utf8(cp, out.data() + w);
    }
    out.resize(w);
    return out;
}

}  // namespace

// UTF-8 is checked and copied, UTF-16LE is decoded by hand, and the other encodings go to the ICU
// path. On success the result is a new string that does not depend on bytes.
MdictResult<std::string> decode_text(TextEncoding encoding, std::span<const std::byte> bytes,
                                     std::string_view label) {
    switch (encoding) {
        case TextEncoding::Utf8: {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // Checked before the copy, so bad input costs no allocation for the result.
            if (!base::is_valid_utf8(text)) return fail(MdictError::invalid_text(label, "utf-8"));
            try {
                return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            } catch (const std::bad_alloc&) {
                return fail(MdictError::allocation_failed(label, bytes.size()));
            }
        }
        case TextEncoding::Utf16Le:
            return decode_utf16le(bytes, label);
        default:
            return decode_legacy(encoding, bytes, label);
    }
}

}  // namespace wordmere::mdx
