/*
 * Checks the escaping helpers and the tag writer, which append to a string owned by the caller.
 */
#include <gtest/gtest.h>

#include <vector>

#include "html/html_writer.hpp"

namespace wordmere::article::detail {
namespace {

TEST(HtmlWriter, EscapesTextAndAttributes) {
    std::string out;
    // Quotes stay as they are in text but become "&quot;" in attributes, where they would end the
    // value.
    append_escaped_text(out, "a<b>&\"c\"\u00A0d");
    EXPECT_EQ(out, "a&lt;b&gt;&amp;\"c\"&nbsp;d");
    out.clear();
    append_escaped_attribute(out, "x\"onload=\"y<z>&");
    EXPECT_EQ(out, "x&quot;onload=&quot;y&lt;z&gt;&amp;");
    out.clear();
    // The explicit length carries the NUL into the call; a plain literal would stop at "a". The
    // NUL is dropped from the output.
    append_escaped_text(out, std::string_view("a\0b", 3));
    EXPECT_EQ(out, "ab");
}

TEST(HtmlWriter, TagsAndVoidElements) {
    std::string out;
    HtmlWriter writer(out);
    std::vector<HtmlAttribute> attributes{{"class", "dsl-b"}, {"title", "1 < 2"}};
    writer.start_tag("span", attributes);
    writer.text("x");
    writer.end_tag("span");
    writer.start_tag("br", std::vector<HtmlAttribute>{});
    EXPECT_EQ(out, "<span class=\"dsl-b\" title=\"1 &lt; 2\">x</span><br>");
    EXPECT_TRUE(is_void_element("img"));
    EXPECT_TRUE(is_void_element("source"));
    EXPECT_FALSE(is_void_element("a"));
}

}  // namespace
}  // namespace wordmere::article::detail
