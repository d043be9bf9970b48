// A URL text, or two on separate lines: the first is parsed; a URL that parses must serialize to
// a text that parses to the same serialization (the parser's normal form is a fixed point), and
// gives its origin. When the second line parses too, it is a redirect from the first, through
// the trusted-origin rule with the first one's origin trusted.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "wordmere/base/url.hpp"
#include "wordmere/net/trusted_origin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wordmere;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    const std::string_view first_text = input.substr(0, line_end);
    auto first = base::parse_url(first_text);
    if (!first) return 0;
    const std::string href = first->href();
    auto again = base::parse_url(href);
    if (!again || again->href() != href) std::abort();
    const auto origin = net::origin_of(*first);
    if (line_end == std::string_view::npos) return 0;
    auto next = base::parse_url(input.substr(line_end + 1));
    if (!next) return 0;
    net::TrustedOriginRedirect state{*first, {}};
    if (origin) state.trusted_origins.push_back(*origin);
    const std::vector<base::Url> previous{*first};
    (void)net::trusted_origin_redirect_rule(state, net::RedirectAttempt{*next, previous});
    return 0;
}
