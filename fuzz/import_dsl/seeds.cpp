// Seeds: small dictionaries of the shapes DSL sources take (header, cards, sub-entries, tags,
// media, comments, cards without a body, UTF-16 with its mark), each also as gzip, and the
// hostile shapes that once made a card's work grow with its square or made far more than the
// card, at about 64 KiB each.

#include <string>
#include <string_view>

#include "dsl_test_support.hpp"
#include "support/seeds.hpp"

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::string utf16le_with_mark(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds) {
    using wordmere::import_dsl::testing::gzip;
    const std::string header =
        "#NAME \"Seed \\\"dictionary\\\"\"\n#INDEX_LANGUAGE \"English\"\n"
        "#CONTENTS_LANGUAGE \"Russian\"\n\n";
    const std::pair<const char*, std::string> shapes[] = {
        {"plain", header + "cat\n\t[m1][trn]кошка[/trn][/m]\n\ndog\n\t[b]собака[/b] ~s\n"},
        {"forms", header + "w{{comment}}1(a)(b)(c)\nother\n\t[c red]x[/c] [i]y[/i] [ref]cat[/ref]\n"
                           "\t@ sub ~ entry\n\t[m2]sub body[/m]\n\t@\n"},
        {"media", header + "pic\n\t[s]a.png[/s] [s]b.wav[/s] [url]https://e.example[/url]\n"},
        {"escapes", header + "a\\[b\\]\\{c\\}\n\t\\~ \\@ \\\\ [p]abbr[/p] [!trs]t[/!trs]\n"},
        {"open_tags", header + "w\n" + repeat("\t[c #ffffffff]\n", 2000) + repeat("\tx\n", 2000)},
        {"closing_tags", header + "w\n\t" + repeat("[b]", 4000) + repeat("[/x]", 4000) + "\n"},
        {"brackets", header + repeat("[", 60000) + "\n\tbody\n"},
        {"tildes", header + repeat("h", 1000) + "\n\t" + repeat("~", 60000) + "\n"},
        {"headword_forms", header + repeat("w1(a)(b)(c)(d)(e)(f)\n", 2500) + "\tbody\n"},
        {"media_many", header + "w\n\t" + repeat("[s]m.wav[/s]", 5000) + "\n"},
        {"empty_cards", header + "emptycard\r\n\t\r\nсад\r\n\t[m1]garden[/m]\r\n" +
                            "first\n\nsecond\n{{note}}\nthird\n\tbody\n\t\n\tmore\nlast\n"},
        {"headword_line_forms", header + repeat("a", 60000) + "(a)(b)(c)(d)(e)(f)\n\tx\n"},
        {"subentry_tilde_headwords",
         header + repeat("a", 32768) + "\n\tmain\n" +
             repeat("\t@ ~(a)(b)(c)(d)(e)(f)\n\t" + repeat("x", 32768 / 64 + 64) + "\n", 8) +
             "\t@\n"},
        {"subentry_tilde_bodies",
         header + repeat("a", 24576) + "\n" + repeat("\t@ s\n\t~\n", 24576 / 8) + "\t@\n"},
        {"subentry_tilde_heads", header + repeat("w", 4096) + "\n" + repeat("\t@ ~\n\tx\n", 6000)},
    };
    for (const auto& [name, text] : shapes) {
        seeds.add(std::string(name), text);
        seeds.add(std::string(name) + "-gzip", gzip(text));
    }
    seeds.add("utf16", utf16le_with_mark(header + "cat\n\tcat body\n"));
}
