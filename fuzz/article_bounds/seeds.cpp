// Seeds: ordinary articles as the importers write them, and the shapes the bounds exist for, each
// small enough to be mutated (the fuzzer grows them past the bounds).

#include <string>

#include "support/seeds.hpp"

namespace {

// Appends the piece count times; a count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out.append(piece);
    return out;
}

}  // namespace

void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds) {
    // The b tag is left unclosed here so that the loop's attributes land inside it.
    std::string attributes = "<svg><b";
    // Each name carries its index, a0 to a139, because an HTML parser drops a repeated attribute
    // name and would otherwise keep just one. Each value is one past U+10FFFF, the last code
    // point.
    for (int i = 0; i < 140; ++i)
        attributes += " a" + std::to_string(i) + "=&#x110000;";
    attributes += ">x</b>";
    // Rows that need depth build it by count: "nested-after-svg" opens 510 + 8 * 2 = 526 elements.
    // The decimal references in "references-after-svg" exceed 2^32, so a sum kept in 32 bits would
    // wrap to 60 and 97 and look valid.
    const std::pair<const char*, std::string> cases[] = {
        {"dsl",
         "<div class=\"dsl-article\"><div class=\"dsl-headword\">word</div><div "
         "class=\"dsl-indent-1\"><b>n</b> <i class=\"dsl-example\">a word</i>; see <a "
         "href=\"entry://speech\">speech</a></div></div>"},
        {"mdx",
         "<link rel=\"stylesheet\" href=\"main.css\"><h1 id=\"top\">Word</h1><table><tr><th>a<td>b"
         "<tr><td colspan=2><font color=red>c</font></table><ul><li>one<li>two</ul><p>para <b>bold "
         "<i>both</b> italic</i>"},
        {"nested", repeat("<div>", 520) + "deep"},
        {"nested-after-svg", repeat("<div>", 510) + repeat("<svg><div>", 8) + "deep"},
        {"attributes-after-svg", attributes},
        {"references-after-svg", "<svg><span title=\"&#4294967356;&#4294967393;\">x</span>"},
        {"end-tag-after-svg", "<div><svg><g></div title=&#x110000;>x"},
        {"formatting", repeat("<p><b a=1><i>", 200) + "x"},
        {"tables", repeat("<table><tr><td>", 180) + "x"},
        {"foreign",
         "<svg><foreignObject><div><math><mi><p>x</p></mi></math></div>"
         "</foreignObject><desc><style></svg></style></desc></svg><![CDATA[x]]>"},
        {"raw-text",
         "<textarea>&#x110000;</textarea><xmp>&#x110000;</xmp><script><!--<script>"
         "</script>--></script><title>&#99999999999;</title>"},
    };
    for (const auto& [name, html] : cases)
        seeds.add(name, html);
}
