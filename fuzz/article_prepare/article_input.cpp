#include "article_input.hpp"

#include <vector>

namespace wordmere::fuzz {

bool read_article_input(std::span<const unsigned char> bytes, ArticleInput& input) {
    if (bytes.empty()) return false;
    input.mdx = (bytes[0] & 1) != 0;
    input.html =
        std::string_view(reinterpret_cast<const char*>(bytes.data() + 1), bytes.size() - 1);
    return true;
}

std::string write_article_input(bool mdx, std::string_view html) {
    std::string out(1, mdx ? '\x01' : '\x00');
    out.append(html);
    return out;
}

std::span<const article::EntryLink> article_links() {
    static const std::vector<article::EntryLink> links = [] {
        std::vector<article::EntryLink> out(3);
        out[0].link_id = "l1";
        out[0].kind = article::LinkKind::entry;
        out[0].target = "cat";
        out[1].link_id = "l2";
        out[1].kind = article::LinkKind::entry;
        out[1].target = "dog";
        out[1].dictionary = "Animals";
        out[2].link_id = "l3";
        out[2].kind = article::LinkKind::external;
        out[2].target = "https://example.org/a";
        return out;
    }();
    return links;
}

std::span<const article::ArticleResource> article_resources() {
    static const std::vector<article::ArticleResource> resources = {
        {"r1", "\\img\\a.png", "image/png", 10, "wordmere-resource://localhost/lease/r1"},
        {"r2", "sound\\b.wav", "audio/wav", 20, "wordmere-resource://localhost/lease/r2"},
        {"r3", "\\css\\main.css", "text/css", 30, "wordmere-resource://localhost/lease/r3"},
    };
    return resources;
}

}  // namespace wordmere::fuzz
