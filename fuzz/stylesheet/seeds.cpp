// Seeds: the built-in stylesheet, stylesheets of the shapes dictionaries link and inline, and
// what the sanitiser makes of each.

#include <string>

#include "support/seeds.hpp"
#include "wordmere/article/article_css.hpp"

void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds) {
    using namespace wordmere::article;
    const char* sheets[] = {
        "body { font: 12px/1.5 serif; color: #333 } .hw > b + i ~ u { margin: -1px .5em 1e3px 50% "
        "}",
        "@media (max-width: 600px) { a[href^='x'], #id.cls:hover::before { content: \"\\\"q\\\\\" "
        "} }",
        "@font-face { font-family: \"A b\"; src: url(f.woff); unicode-range: U+0-7F, U+4??; }",
        "@import url(other.css); @supports (display: grid) { p { display: grid } }",
        ".x { background: url('../img/a.png') no-repeat, image-set(\"a.png\" 1x); width: "
        "calc(100% - (2 * 3em)); --custom: { a: b }; }",
        "color:red <!--> --> <!-- width:1\\65+2em; height: 1\\65 3px; x: -\\31 a \\- #1a @--",
        "a{b:ur@x;l(https://e.example/a.png)} } stray { expression(alert(1)) } /* open",
        "color: red; background: url(a.png); content: '<'",
    };
    std::vector<ArticleResource> resources;
    std::vector<ImportDiagnostic> diagnostics;
    StylesheetUrlContext context;
    context.resources = &resources;
    context.diagnostics = &diagnostics;
    int index = 0;
    for (const char* sheet : sheets) {
        std::string name = std::to_string(index++);
        seeds.add(name, sheet);
        seeds.add(name + "-sanitised", sanitize_article_stylesheet(sheet, context));
    }
    seeds.add("builtin", builtin_article_stylesheet());
}
