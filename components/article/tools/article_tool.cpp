// Reviewer tool: prepares one article the way the library service does.
//
//   wordmere-article-tool ARTICLE.html INPUT.json
//
// INPUT.json: {"mdx": false,
//              "links": [{"link_id": "l1", "kind": "entry", "target": "cat", "dictionary": null}],
//              "resources": [{"resource_id": "r1", "key": "\\img\\a.png", "mime": "image/png",
//                             "bytes": 10, "uri": "wordmere-resource://localhost/lease/r1"}],
//              "stylesheets": {"\\css\\main.css": "path/to/main.css"}}
// "stylesheets" (MDX only) maps package keys to local files; a linked stylesheet is looked up
// there, and its url()s are looked up among "resources" by key. Prints the prepared HTML, then, for
// MDX, the article's stylesheet after a line "/* stylesheet */"; diagnostics go to standard error.

#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "wordmere/article/article_css.hpp"
#include "wordmere/article/html.hpp"

namespace {

using namespace wordmere::article;

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string text_of(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int run(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: wordmere-article-tool ARTICLE.html INPUT.json\n";
        return 2;
    }
    auto html = read_file(argv[1]);
    auto input_text = read_file(argv[2]);
    if (!html || !input_text) {
        std::cerr << "cannot read the input files\n";
        return 2;
    }
    nlohmann::json input = nlohmann::json::parse(*input_text);
    bool mdx = input.value("mdx", false);
    std::vector<EntryLink> links;
    for (const auto& l : input.value("links", nlohmann::json::array())) {
        EntryLink link;
        link.link_id = text_of(l, "link_id");
        link.kind = text_of(l, "kind") == "external" ? LinkKind::external : LinkKind::entry;
        link.target = text_of(l, "target");
        if (l.contains("dictionary") && l["dictionary"].is_string())
            link.dictionary = l["dictionary"];
        links.push_back(std::move(link));
    }
    std::map<std::string, ArticleResource> package;
    std::vector<ArticleResource> resources;
    for (const auto& r : input.value("resources", nlohmann::json::array())) {
        ArticleResource resource{text_of(r, "resource_id"), text_of(r, "key"), text_of(r, "mime"),
                                 r.value("bytes", std::uint64_t{0}), text_of(r, "uri")};
        package[resource.key] = resource;
        resources.push_back(std::move(resource));
    }
    std::vector<ImportDiagnostic> diagnostics;
    auto files = input.value("stylesheets", nlohmann::json::object());
    LinkedStylesheetSource source;
    source.resolve_article_resource =
        [&](std::string_view key) -> wordmere::model::Result<std::optional<ArticleResource>> {
        auto it = package.find(std::string(key));
        if (it == package.end()) return std::optional<ArticleResource>();
        return std::optional<ArticleResource>(it->second);
    };
    source.read_resource = [&](const ArticleResource& resource,
                               std::size_t limit) -> std::optional<std::string> {
        auto file = files.find(resource.key);
        if (file == files.end() || !file->is_string()) return std::nullopt;
        auto text = read_file(file->get<std::string>());
        if (text && text->size() > limit) text->resize(limit);
        return text;
    };
    // The stylesheets first: the images they use join the resources the HTML may show.
    auto stylesheet = assemble_article_stylesheet(*html, mdx, source, resources, diagnostics);
    if (!stylesheet) {
        std::cerr << stylesheet.error().to_text() << "\n";
        return 1;
    }
    auto prepared = prepare_article_html(*html, links, resources, mdx);
    if (!prepared) {
        std::cerr << prepared.error().to_text() << "\n";
        return 1;
    }
    std::cout << *prepared << "\n";
    if (mdx) std::cout << "/* stylesheet */\n" << *stylesheet;
    for (const ImportDiagnostic& d : diagnostics)
        std::cerr << d.code << ": " << d.message << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "invalid input: " << e.what() << "\n";
        return 2;
    }
}
