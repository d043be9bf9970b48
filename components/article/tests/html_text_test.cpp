/*
 * Checks the text and URL helpers: trimming, the folding that makes names comparable, and the
 * sorting of addresses into relative, absolute and invalid. The URL cases follow browser habits,
 * so an address is judged as a browser would read it and not as it is spelled.
 */
#include <gtest/gtest.h>

#include "html/text.hpp"
#include "html/url_check.hpp"

namespace wordmere::article::detail {
namespace {

TEST(HtmlText, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space("\u00A0 a b\u3000\t"), "a b");
    EXPECT_EQ(trim_white_space("  "), "");
    EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // ZERO WIDTH SPACE is not White_Space
}

TEST(HtmlText, DecomposedLower) {
    // Composed and decomposed spellings of "é" give the same result, and text already in that form
    // is unchanged. The output can be longer than the input: U+0130 takes two bytes in UTF-8 and
    // its result three, so a buffer sized by the input would be too small.
    EXPECT_EQ(decomposed_lower("Sounds/Bell.WAV"), "sounds/bell.wav");
    EXPECT_EQ(decomposed_lower("É"), "e\u0301");
    EXPECT_EQ(decomposed_lower("e\u0301"), "e\u0301");
    EXPECT_EQ(decomposed_lower("\u0130"), "i\u0307");  // one character becomes two
}

TEST(HtmlUrl, Classification) {
    struct Case {
        const char* value;
        UrlForm form;
        const char* scheme;
    };
    // Leading spaces and control characters and a tab inside the scheme are ignored, so
    // "java\tscript:" is still "javascript". Hosts are checked after percent-decoding: "%7C"
    // becomes "|", which a host may not contain, while "%7E" becomes "~", which it may. Port 99999
    // exceeds 65535. "1http" is relative because a scheme must start with a letter.
    const Case cases[] = {
        {"#", UrlForm::relative, ""},
        {"#note", UrlForm::relative, ""},
        {"a/b.png", UrlForm::relative, ""},
        {"http://example.com/x", UrlForm::absolute, "http"},
        {"HTTP://EXAMPLE.COM", UrlForm::absolute, "http"},
        {"https:example.com", UrlForm::absolute, "https"},
        {"java\tscript:alert(1)", UrlForm::absolute, "javascript"},
        {"  javascript:alert(1)", UrlForm::absolute, "javascript"},
        {"\x01javascript:x", UrlForm::absolute, "javascript"},
        {"wordmere-resource://localhost/a/b", UrlForm::absolute, "wordmere-resource"},
        {"mailto:x", UrlForm::absolute, "mailto"},
        {"http://", UrlForm::invalid, "http"},
        {"http://user@/", UrlForm::invalid, "http"},
        {"http://exa mple.com", UrlForm::invalid, "http"},
        {"http://exa%7Cmple.com", UrlForm::invalid, "http"},
        {"http://exa%7Emple.com", UrlForm::absolute, "http"},
        {"http://[::1/", UrlForm::invalid, "http"},
        {"http://[::1]:8080/", UrlForm::absolute, "http"},
        {"http://a.b:99999/", UrlForm::invalid, "http"},
        {"http://пример.рф/", UrlForm::absolute, "http"},
        {"1http://x", UrlForm::relative, ""},
    };
    for (const Case& c : cases) {
        UrlInfo info = classify_url(c.value);
        EXPECT_EQ(info.form, c.form) << c.value;
        // An invalid address still reports its scheme, so only relative ones are left out of this
        // check.
        if (c.form != UrlForm::relative) {
            EXPECT_EQ(info.scheme, c.scheme) << c.value;
        }
    }
    EXPECT_TRUE(is_absolute_web_url("HTTP://example.com"));
    EXPECT_FALSE(is_absolute_web_url("mailto:x"));
    EXPECT_FALSE(is_absolute_web_url("//example.com"));
}

}  // namespace
}  // namespace wordmere::article::detail
