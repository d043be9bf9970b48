// Seeds: articles of the shapes the importers write, in both modes, and what preparation makes
// of each (prepared HTML is an article too).

#include <string>

#include "article_input.hpp"
#include "support/seeds.hpp"
#include "wordmere/article/article_css.hpp"
#include "wordmere/article/html.hpp"

void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds) {
    using namespace wordmere;
    const char* articles[] = {
        "<div class=\"dsl-m1\"><b>cat</b> <i>n.</i> a small animal; see <a "
        "href=\"entry://dog\" data-dsl-dictionary=\"Animals\">dog</a></div>",
        "<p><img src=\"img/a.png\"> <a href=\"sound://sound/b.wav\">play</a> "
        "<a href=\"https://example.org/a\">web</a></p>",
        "<link rel=\"stylesheet\" href=\"css/main.css\"><span style=\"color: red; "
        "background: url('img/a.png')\">red</span><a href=\"#x\" id=\"x\">here</a>",
        "<table><tr><td>1</td><th>2</th></tr><caption>c</caption></table><ul><li>a<li>b</ul>",
        "<svg><title>t</title><foreignObject><p>x</p></foreignObject></svg><math><mi>x</mi>"
        "</math><select><option>o</select>",
        "<b><i><u>formatting <p>reopened</b> across</i> blocks</u>&amp;&#x1F600;&#1114112;",
        "<template><p>t</p></template><audio src=\"sound/b.wav\"></audio><style>p{}</style>"
        "<script>x()</script><!-- c --><![CDATA[x]]>",
    };
    int index = 0;
    for (const char* html : articles) {
        for (bool mdx : {false, true}) {
            std::string name = std::to_string(index) + (mdx ? "-mdx" : "-dsl");
            seeds.add(name, fuzz::write_article_input(mdx, html));
            auto prepared = article::prepare_article_html(html, fuzz::article_links(),
                                                          fuzz::article_resources(), mdx);
            if (prepared) seeds.add(name + "-prepared", fuzz::write_article_input(mdx, *prepared));
        }
        ++index;
    }
    seeds.add("builtin-stylesheet",
              fuzz::write_article_input(
                  true, std::string("<p style=\"") +
                            std::string(article::builtin_article_stylesheet()) + "\">x</p>"));
}
