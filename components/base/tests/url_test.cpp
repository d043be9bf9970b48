#include "wordmere/base/url.hpp"

#include <gtest/gtest.h>

namespace wordmere::base {
namespace {

struct Case {
    const char* input;
    const char* href;  // nullptr: does not parse
};

TEST(Url, ParsesAndNormalisesSpecialUrls) {
    const Case cases[] = {
        {"https://Example.COM/a/../b/./c", "https://example.com/b/c"},
        {"HTTP://example.com:80/", "http://example.com/"},
        {"https://example.com:0443", "https://example.com/"},
        {"https://example.com:8443", "https://example.com:8443/"},
        {"  https://example.com/\n  ", "https://example.com/"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"http:example.com/x", "http://example.com/x"},
        {"https://user:p@ss@example.com/", "https://user:p%40ss@example.com/"},
        {"https://пример.рф/слово", "https://xn--e1afmkfd.xn--p1ai/%D1%81%D0%BB%D0%BE%D0%B2%D0%BE"},
        {"https://faß.de/", "https://xn--fa-hia.de/"},
        {"http://%41.com/", "http://a.com/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://3232235521/", "http://192.168.0.1/"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"https://example.com/a b?c d'#e f", "https://example.com/a%20b?c%20d%27#e%20f"},
        {"https://example.com/%2e%2E/x/%2e", "https://example.com/x/"},
        {"https://example.com/a/..", "https://example.com/"},
        {"file:///home/u/words.dsl", "file:///home/u/words.dsl"},
        {"file://localhost/home/u", "file:///home/u"},
        {"file:///C:/dict/../words.dsl", "file:///C:/words.dsl"},
        {"file://C|/x", "file:///C:/x"},
        {"file://Server/share/x", "file://server/share/x"},
        {"https://", nullptr},
        {"https://user@/x", nullptr},
        {"http://exa mple.com/", nullptr},
        {"http://a<b/", nullptr},
        {"http://[::1/", nullptr},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"http://a:99999/", nullptr},
        {"http://a:8x/", nullptr},
        {"http://1.2.3.256/", nullptr},
        {"http://1.2.3.4.5/", nullptr},
        {"http://09/", nullptr},
        {"words.dsl", nullptr},
        {"/home/u/words.dsl", nullptr},
        {"1http://example.com", nullptr},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.input);
        if (c.href == nullptr) {
            EXPECT_FALSE(url) << c.input << " gave " << url->href();
        } else {
            ASSERT_TRUE(url) << c.input;
            EXPECT_EQ(url->href(), c.href) << c.input;
        }
    }
}

TEST(Url, KeepsTheParts) {
    const auto url = parse_url("https://me:secret@Example.com:444/a/%7Eb?q=1#top");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->special);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "me");
    EXPECT_EQ(url->password, "secret");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 444);
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "%7Eb"}));
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "top");

    const auto other = parse_url("Mailto:someone@example.com");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->scheme, "mailto");
    EXPECT_FALSE(other->special);
}

TEST(Url, RefusesAHostWithAForbiddenDomainByte) {
    // Percent-encoded, so that the byte reaches the host check instead of ending the host.
    for (const char* escaped : {"%00", "%09", "%20", "%7F", "%23", "%25", "%2F", "%3A", "%3C",
                                "%3E", "%3F", "%40", "%5B", "%5C", "%5D", "%5E", "%7C"}) {
        EXPECT_FALSE(parse_url(std::string("https://a") + escaped + "b/")) << escaped;
    }
    for (const char* allowed : {"%41", "%2D", "%5F", "%7E", "%21", "%24"}) {
        EXPECT_TRUE(parse_url(std::string("https://a") + allowed + "b/")) << allowed;
    }
}

}  // namespace
}  // namespace wordmere::base
