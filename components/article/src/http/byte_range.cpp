/*
 * Turns the value of a Range header into the first and last byte offsets, both inclusive, within a
 * resource of known length. Malformed and unsatisfiable values end in the same error, so a caller
 * cannot tell them apart.
 */
#include <charconv>

#include "wordmere/article/loopback_http.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::article {

namespace {

std::unexpected<model::AppError> refused() {
    return model::fail(model::code::range_not_satisfiable,
                       "Запрошенный диапазон ресурса недоступен");
}

// An unsigned decimal with an optional "+"; none when empty, a lone sign, another character or
// too large.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping early means a foreign character: of several ranges, as in "0-1,5-6", the second
    // part "1,5-6" is refused here.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

model::Result<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view value,
                                                                        std::uint64_t total) {
    // An empty resource has no last byte; refusing it here keeps total - 1 from wrapping below.
    if (value.size() >= 129 || total == 0) return refused();
    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit)) return refused();
    value.remove_prefix(kUnit.size());
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return refused();
    const std::string_view first = value.substr(0, dash), second = value.substr(dash + 1);
    if (!first.empty()) {
        const auto start = number(first);
        if (!start) return refused();
        std::uint64_t last = total - 1;
        if (!second.empty()) {
            const auto end = number(second);
            if (!end) return refused();
            // An end past the resource is cut back: "bytes=90-200" of 100 bytes gives 90 to 99.
            last = std::min(*end, total - 1);
        }
        // Also refuses a reversed range such as "50-40".
        if (*start >= total || *start > last) return refused();
        return std::pair{*start, last};
    }
    // No first number means the last bytes: "bytes=-30" of 100 gives 70 to 99, and a suffix longer
    // than the resource gives all of it.
    const auto suffix = number(second);
    if (!suffix || *suffix == 0) return refused();
    return std::pair{*suffix <= total ? total - *suffix : 0, total - 1};
}

}  // namespace wordmere::article
