#include "wordmere/net/trusted_origin.hpp"

#include <gtest/gtest.h>

namespace wordmere::net {
namespace {

base::Url url(const char* text) {
    return base::parse_url(text).value();
}

TEST(TrustedOrigin, SerializesTupleOriginsOnly) {
    EXPECT_EQ(origin_of(url("https://Example.com:443/a?b")), "https://example.com");
    EXPECT_EQ(origin_of(url("https://example.com:8443/")), "https://example.com:8443");
    EXPECT_EQ(origin_of(url("http://[::1]:80/")), "http://[::1]");
    EXPECT_FALSE(origin_of(url("file:///x")));
    EXPECT_FALSE(origin_of(url("ftp://example.com/")));
}

TEST(TrustedOrigin, FollowsTheFirstOriginAndTheTrustedOnesOverHttps) {
    const TrustedOriginRedirect state{url("https://modules.example/p.wmmod"),
                                      {"https://cdn.example", "https://mirror.example:8443"}};
    const std::string untrusted = "Перенаправление на недоверенный origin";
    struct Case {
        const char* next;
        std::size_t previous;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"https://modules.example/other", 1, std::nullopt},
        {"https://modules.example:443/port-written", 1, std::nullopt},
        {"https://cdn.example/p", 1, std::nullopt},
        {"https://mirror.example:8443/p", 4, std::nullopt},
        {"https://mirror.example/p", 1, untrusted},  // another port
        {"http://modules.example/p", 1, untrusted},
        {"https://evil.example/p", 1, untrusted},
        {"https://sub.modules.example/p", 1, untrusted},
        {"https://modules.example/p", 5, std::string("Слишком много перенаправлений")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        const std::vector<base::Url> previous(c.previous, state.first);
        const base::Url next = url(c.next);
        EXPECT_EQ(trusted_origin_redirect_rule(state, RedirectAttempt{next, previous}), c.refusal);
        EXPECT_EQ(trusted_origin_rule(state)(RedirectAttempt{next, previous}), c.refusal);
    }
}

}  // namespace
}  // namespace wordmere::net
