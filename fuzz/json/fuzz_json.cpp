// A JSON text through every reader. Held as it goes: the strict reading fed in small chunks gives
// what it gives in memory; a value that reads is written by the compact writer into a text that
// reads back to the same value and writes to the same text. The typed records of the tests'
// samples are read from the text, from its value and from its content.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "samples.hpp"
#include "wordmere/json/reader.hpp"
#include "wordmere/json/writer.hpp"

namespace {

using namespace wordmere::json;

// The strict reading through chunks of 1 to 7 bytes, in turn.
Read<Value> parse_strict_in_chunks(std::string_view text) {
    std::size_t at = 0, turn = 0;
    TextReader r([&](char* buffer, std::size_t size) -> std::ptrdiff_t {
        const std::size_t n = std::min({text.size() - at, size, 1 + turn++ % 7});
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return static_cast<std::ptrdiff_t>(n);
    });
    Value v;
    if (!r.build_value(v, true) || !r.finish()) return std::unexpected(r.error());
    return v;
}

template <typename T>
void read_typed(std::string_view text, const Read<Value>& value, const Read<Content>& content) {
    (void)from_text<T>(text);
    if (value) (void)from_value<T>(*value);
    if (content) (void)from_content<T>(*content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto strict = parse_strict(text);
    const auto chunked = parse_strict_in_chunks(text);
    if (strict.has_value() != chunked.has_value()) std::abort();
    if (strict && !(*strict == *chunked)) std::abort();
    if (!strict && chunked.error().message != strict.error().message) std::abort();

    const auto value = parse_value(text);
    if (value) {
        const std::string written = to_text(*value);
        const auto back = parse_value(written);
        if (!back || !(*back == *value) || to_text(*back) != written) std::abort();
    }
    const auto content = parse_content(text);
    using namespace wordmere::json::samples;
    read_typed<Request>(text, value, content);
    read_typed<Bag>(text, value, content);
    read_typed<Numbers>(text, value, content);
    read_typed<SearchScope>(text, value, content);
    read_typed<Options>(text, value, content);
    read_typed<Failure>(text, value, content);
    return 0;
}
