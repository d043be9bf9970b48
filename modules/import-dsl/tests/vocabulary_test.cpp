// The classes of a DSL article as the three that share them see them: what the importer writes,
// what the DSL exporter reads back to tags, and what the built-in stylesheet styles. Each list is
// held to the others here, so a class added to one of them alone fails.

#include <cctype>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "markup.hpp"
#include "wordmere/article/article_css.hpp"
#include "wordmere/exporter/dsl_article.hpp"

namespace wordmere::import_dsl {
namespace {

using Classes = std::set<std::string, std::less<>>;

// Written, and left to the page's own look: the search zones and marks the reader does not see
// drawn apart, and media that is neither a picture nor a sound (shown as its name).
const Classes kUnstyled = {"dsl-translation", "dsl-lang", "dsl-secondary", "dsl-notrs",
                           "dsl-media"};

// Written, and read back by their element or place rather than as a tag: the article's frame
// (its headword dropped, its lines as lines) and media by the address it points at.
const Classes kFrame = {"dsl-article",  "dsl-headword", "dsl-body",  "dsl-indent",
                        "dsl-optional", "dsl-image",    "dsl-sound", "dsl-media"};

// The class tokens of every class attribute in an HTML piece.
Classes classes_in(std::string_view html) {
    static constexpr std::string_view kAttribute = "class=\"";
    Classes out;
    for (auto at = html.find(kAttribute); at != std::string_view::npos;
         at = html.find(kAttribute, at)) {
        at += kAttribute.size();
        const auto end = html.find('"', at);
        std::string_view value = html.substr(at, end - at);
        while (!value.empty()) {
            const auto space = value.find(' ');
            if (space != 0) out.emplace(value.substr(0, space));
            if (space == std::string_view::npos) break;
            value.remove_prefix(space + 1);
        }
    }
    return out;
}

void add(Classes& to, const Classes& from) {
    to.insert(from.begin(), from.end());
}

// Every class the importer writes: its tags' elements and the card's frame around them.
Classes written() {
    Classes out;
    for (const TagMarkup& t : tag_markups())
        add(out, classes_in(t.open));
    for (const std::string_view piece :
         {kArticleOpen, kHeadwordOpen, kBodyOpen, kLineOpen, kOptionalOpen, kImageOpen, kSoundOpen,
          kMediaOpen, kMissingResourceOpen}) {
        add(out, classes_in(piece));
    }
    for (char level = '0'; level <= '9'; ++level)
        add(out, classes_in(line_open(level)));
    add(out, classes_in(colour_open("red")));
    return out;
}

// Every class a rule of the built-in stylesheet selects.
Classes styled() {
    const std::string_view text = article::builtin_article_stylesheet();
    Classes out;
    for (auto at = text.find(".dsl-"); at != std::string_view::npos; at = text.find(".dsl-", at)) {
        ++at;
        auto end = at;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        out.emplace(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::string_view read_back_as(std::string_view css_class) {
    for (const auto& entry : exporter::detail::dsl_class_tags())
        if (entry.css_class == css_class) return entry.tag;
    return {};
}

TEST(DslVocabulary, TheStylesheetStylesOnlyClassesTheImporterWrites) {
    const Classes ours = written();
    for (const std::string& c : styled())
        EXPECT_TRUE(ours.contains(c)) << c << " is styled but never written";
}

TEST(DslVocabulary, EveryWrittenClassIsStyledOrMeantPlain) {
    const Classes rules = styled();
    for (const std::string& c : written()) {
        if (kUnstyled.contains(c)) {
            EXPECT_FALSE(rules.contains(c)) << c << " is styled; it no longer belongs to the plain";
        } else {
            EXPECT_TRUE(rules.contains(c)) << c << " is written but has no rule";
        }
    }
}

TEST(DslVocabulary, TheExporterReadsOnlyClassesTheImporterWrites) {
    const Classes ours = written();
    for (const auto& entry : exporter::detail::dsl_class_tags())
        EXPECT_TRUE(ours.contains(entry.css_class)) << entry.css_class << " is read, never written";
}

TEST(DslVocabulary, EveryWrittenClassIsReadBackOrFrame) {
    for (const std::string& c : written()) {
        if (kFrame.contains(c)) {
            EXPECT_EQ(read_back_as(c), "") << c << " is frame and read as a tag as well";
        } else {
            EXPECT_NE(read_back_as(c), "") << c << " is written but never read back";
        }
    }
}

// A tag's class is read back as a tag that writes that same class ("[trn1]" as "[trn]"), and
// a margin's as the margin of its level.
TEST(DslVocabulary, EachClassComesBackAsATagOfThatClass) {
    for (const TagMarkup& t : tag_markups()) {
        for (const std::string& c : classes_in(t.open)) {
            const TagMarkup* back = find_tag_markup(read_back_as(c));
            ASSERT_NE(back, nullptr) << "[" << t.tag << "] writes " << c;
            EXPECT_TRUE(classes_in(back->open).contains(c))
                << "[" << t.tag << "] writes " << c << ", read back as [" << back->tag << "]";
        }
    }
    for (char level = '0'; level <= '9'; ++level) {
        for (const std::string& c : classes_in(line_open(level))) {
            if (c == "dsl-indent") continue;
            EXPECT_EQ(read_back_as(c), std::string("m") + level) << c;
        }
    }
}

}  // namespace
}  // namespace wordmere::import_dsl
