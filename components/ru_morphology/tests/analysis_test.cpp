#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dawg_builder.hpp"
#include "wordmere/ru_morphology/builtin.hpp"
#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology {
namespace {

using namespace data_error;
using testing::build_dawg;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::node_at;
using testing::word_key;

const RussianDictionary& builtin() {
    static const RussianDictionary dictionary = [] {
        auto loaded = RussianDictionary::load(builtin_sections());
        if (!loaded) throw std::runtime_error(loaded.error().to_text());
        return std::move(*loaded);
    }();
    return dictionary;
}

// (paradigm/form normal-form stem) of each analysis, in order.
std::vector<std::string> summary(const std::vector<Parse>& parses) {
    std::vector<std::string> out;
    for (const auto& p : parses) {
        out.push_back(std::to_string(*p.paradigm_id) + "/" + std::to_string(*p.form_index) + " " +
                      p.normal_form + " " + p.stem.value_or("-"));
    }
    return out;
}

std::vector<std::string> analyze(std::string_view word) {
    const auto parses = builtin().analyze(word);
    if (!parses) return {"failed: " + parses.error().to_text()};
    for (const auto& p : *parses) {
        EXPECT_EQ(p.word, word);
        EXPECT_EQ(p.score, 1.0);
    }
    return summary(*parses);
}

TEST(Analyze, BuiltinWords) {
    // the verb's payload text sorts before the noun's, although its paradigm number is higher
    EXPECT_THAT(analyze("стали"),
                ElementsAre("919/4 стать ста", "13/1 сталь стал", "13/2 сталь стал",
                            "13/5 сталь стал", "13/6 сталь стал", "13/9 сталь стал"));
    EXPECT_THAT(analyze("сталь"), ElementsAre("13/0 сталь стал", "13/3 сталь стал"));
    EXPECT_THAT(analyze("стал"), ElementsAre("919/1 стать ста"));
    // the whole word is the suffix; е and ё are different letters
    EXPECT_THAT(analyze("ёж"), ElementsAre("0/0 ёж ", "1/0 ёж ", "1/3 ёж "));
    EXPECT_THAT(analyze("еж"), IsEmpty());
    EXPECT_THAT(analyze("ежи"),
                ElementsAre("0/6 ёж ", "1/6 ёж ", "1/9 ёж ", "50/0 ежи ежи", "50/1 ежи ежи",
                            "50/2 ежи ежи", "50/3 ежи ежи", "50/4 ежи ежи", "50/5 ежи ежи"));
    // the form's prefix "по" is removed, form 0 has none
    EXPECT_THAT(analyze("поменьше"), ElementsAre("1943/59 маленький м"));
    EXPECT_THAT(analyze("кот"), ElementsAre("52/0 кот кот"));
    for (const char* none : {"Сталь", "сталъ", "", "кошк", "zzz", "кот\x01",
                             "кот\x01"
                             "AA"}) {
        EXPECT_THAT(analyze(none), IsEmpty()) << none;
    }
    EXPECT_THAT(analyze(std::string("кот\0", 7)), IsEmpty());
}

TEST(Analyze, BuiltinTags) {
    const auto parses = builtin().analyze("стали");
    ASSERT_TRUE(parses.has_value());
    ASSERT_EQ(parses->size(), 6u);
    EXPECT_EQ((*parses)[0].tag, Tag::parse("VERB,perf,intr plur,past,indc"));
    EXPECT_EQ((*parses)[1].tag, Tag::parse("NOUN,inan,femn sing,gent"));
    EXPECT_EQ((*parses)[5].tag, Tag::parse("NOUN,inan,femn plur,accs"));
}

// A small dictionary of our own, so that each fault can be placed on purpose.
struct Tiny {
    std::string meta, grammemes, gramtab, suffixes;
    std::vector<std::byte> paradigms, words;

    explicit Tiny(const std::vector<std::string>& keys) {
        using nlohmann::json;
        meta = json::array({
                               {"language_code", "ru"},
                               {"format_version", "2.4"},
                               {"pymorphy2_version", "0.8"},
                               {"compiled_at", "now"},
                               {"source", "tests"},
                               {"source_version", "1"},
                               {"source_revision", "1"},
                               {"source_lexemes_count", 2},
                               {"source_links_count", 0},
                               {"gramtab_length", 3},
                               {"gramtab_formats", {{"opencorpora-int", "tags.json"}}},
                               {"paradigms_length", 2},
                               {"suffixes_length", 3},
                               {"words_dawg_length", keys.size()},
                               {"compile_options",
                                {{"min_ending_freq", 2},
                                 {"min_paradigm_popularity", 3},
                                 {"max_suffix_length", 5},
                                 {"paradigm_prefixes", {"", "по"}}}},
                               {"prediction_suffixes_dawg_lengths", {0, 0}},
                           })
                   .dump();
        grammemes = R"([["POST","","ЧР",""],["NOUN","POST","СУЩ",""],["sing","","",""],
                        ["plur","","",""],["nomn","","",""],["gent","","",""]])";
        gramtab = R"(["NOUN sing,nomn", "NOUN sing,gent", "NOUN plur,nomn"])";
        suffixes = R"(["", "а", "ы"])";
        // paradigm 0: -, -а, -ы; paradigm 1: -а, по-...-ы
        const unsigned values[] = {2, 9, 0, 1, 2, 0, 1, 2, 0, 0, 0, 6, 1, 2, 0, 2, 0, 1};
        for (auto v : values) {
            paradigms.push_back(static_cast<std::byte>(v));
            paradigms.push_back(std::byte{0});
        }
        words = testing::serialize(build_dawg(keys));
    }

    RussianDictionary load() const {
        const DictionarySections s{testing::as_bytes(meta),    testing::as_bytes(grammemes),
                                   testing::as_bytes(gramtab), testing::as_bytes(suffixes),
                                   Bytes(paradigms),           Bytes(words)};
        auto d = RussianDictionary::load(s);
        if (!d) throw std::runtime_error(d.error().to_text());
        return std::move(*d);
    }
};

TEST(Analyze, TinyDictionary) {
    const auto d = Tiny({word_key("кот", 0, 0), word_key("кота", 0, 1), word_key("коты", 0, 2),
                         word_key("понары", 1, 1)})
                       .load();
    const auto kota = d.analyze("кота");
    ASSERT_TRUE(kota.has_value());
    ASSERT_EQ(kota->size(), 1u);
    EXPECT_EQ((*kota)[0], (Parse{"кота", "кот", Tag{"NOUN", {"gent", "sing"}}, "кот", 1.0, 0, 1}));
    EXPECT_THAT(summary(*d.analyze("понары")), ElementsAre("1/1 нара нар"));
    EXPECT_THAT(*d.analyze("ко"), IsEmpty());
}

TEST(Analyze, BuildFaultsEndTheAnalysis) {
    const auto d = Tiny({word_key("кит", 5, 0), word_key("кин", 0, 9), word_key("кош", 0, 1),
                         word_key("пот", 1, 1), word_key("ток", 0, 0), word_key("ток", 7, 0)})
                       .load();
    const auto fault = [&](std::string_view word) -> DataError {
        const auto r = d.analyze(word);
        if (r) return EmptyDawg{};  // not expected
        EXPECT_EQ(r.error().label, "<memory>/words.dawg");
        return std::get<DataError>(r.error().detail);
    };
    EXPECT_EQ(fault("кит"), DataError(IdOutOfRange{IdTable::paradigm, 5, 2, 5, 0}));
    EXPECT_EQ(fault("кин"), DataError(IdOutOfRange{IdTable::form, 9, 3, 0, 9}));
    EXPECT_EQ(fault("кош"), DataError(AffixMismatch{0, 1}));  // does not end in "а"
    EXPECT_EQ(fault("пот"), DataError(AffixMismatch{1, 1}));  // "по" but no "ы"
    // the good analysis found first is not returned
    EXPECT_EQ(fault("ток"), DataError(IdOutOfRange{IdTable::paradigm, 7, 2, 7, 0}));
}

std::vector<WordForm> found(const WordsDawg& dawg, std::string_view word) {
    auto r = dawg.lookup(word);
    EXPECT_TRUE(r.has_value()) << to_text(r.error());
    return r.value_or(std::vector<WordForm>{});
}

DataError lookup_fault(const WordsDawg& dawg, std::string_view word) {
    auto r = dawg.lookup(word);
    EXPECT_FALSE(r.has_value());
    return r ? DataError(EmptyDawg{}) : r.error();
}

TEST(Lookup, PayloadsComeInByteOrderOfTheirText) {
    const auto dawg =
        build_dawg({word_key("x", 13, 1), word_key("x", 945, 4), word_key("xy", 1, 2)});
    EXPECT_EQ(word_key("x", 945, 4),
              "x\x01"
              "A7EABA==\n");
    EXPECT_THAT(found(dawg, "x"), ElementsAre(WordForm{945, 4}, WordForm{13, 1}));
    EXPECT_THAT(found(dawg, "xy"), ElementsAre(WordForm{1, 2}));
    EXPECT_THAT(found(dawg, ""), IsEmpty());
    EXPECT_THAT(found(dawg, "y"), IsEmpty());
    // a payload without its final line feed still decodes
    EXPECT_THAT(found(build_dawg({"z\x01"
                                  "AAEAAg=="}),
                      "z"),
                ElementsAre(WordForm{1, 2}));
}

TEST(Lookup, DamagedPayloads) {
    EXPECT_EQ(lookup_fault(build_dawg({"x\x01"
                                       "AAAAAAA=\n"}),
                           "x"),
              DataError(BadPayloadLength{4, 5}));
    EXPECT_EQ(lookup_fault(build_dawg({"x\x01"
                                       "AAAAAAAAAA"}),
                           "x"),
              DataError(PayloadTooLong{9}));
    for (const char* bad : {"x\x01"
                            "AAAA!A==\n",
                            "x\x01"
                            "AAAAAB==\n",
                            "x\x01"
                            "AA=AAA==\n",
                            "x\x01"
                            "AAAAAA=\n"}) {
        EXPECT_EQ(lookup_fault(build_dawg({bad}), "x"), DataError(BadPayloadEncoding{})) << bad;
    }
}

TEST(Lookup, DamagedUnits) {
    const std::vector<std::string> keys = {word_key("ab", 1, 1), word_key("ab", 2, 2)};
    const auto good = build_dawg(keys);
    const std::uint64_t n = good.units.size();
    const auto below = node_at(good,
                               "ab\x01"
                               "AA");  // the two payloads part here: E / I

    auto looped = good;  // the second child's sibling leads back to the first
    const std::uint32_t base = below ^ (looped.units[below] >> 10);
    looped.guide[base ^ 'I'][1] = 'E';
    EXPECT_EQ(lookup_fault(looped, "ab"), DataError(RepeatedLabel{'E', below}));

    auto mismatch = good;  // the guide names a child that is not there
    mismatch.guide[below][0] = 'C';
    EXPECT_EQ(lookup_fault(mismatch, "ab"), DataError(LabelMismatch{'C', below}));

    auto dead = good;
    dead.guide[below][0] = 0;
    EXPECT_EQ(lookup_fault(dead, "ab"), DataError(DeadEnd{below}));

    auto no_leaf = good;
    const auto end = node_at(good, word_key("ab", 1, 1));
    const std::uint32_t leaf = end ^ (good.units[end] >> 10);
    no_leaf.units[leaf] &= ~(1u << 31);
    EXPECT_EQ(lookup_fault(no_leaf, "ab"), DataError(MissingLeaf{end, n}));

    auto far_leaf = good;
    far_leaf.units[end] |= 0x3FFu << 21;  // offset beyond the array
    const std::uint32_t far = end ^ (far_leaf.units[end] >> 10);
    EXPECT_EQ(lookup_fault(far_leaf, "ab"), DataError(IndexOutOfRange{far, n}));

    auto far_root = good;
    far_root.units[0] |= 0x3FFu << 21;
    EXPECT_EQ(lookup_fault(far_root, "ab"),
              DataError(IndexOutOfRange{(far_root.units[0] >> 10) ^ 'a', n}));

    // the dictionary labels lookup faults with the DAWG's path
    RussianDictionary d = Tiny({}).load();
    d.words = looped;
    const auto r = d.analyze("ab");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_text(),
              "<memory>/words.dawg: data: label 69 repeated below node " + std::to_string(below));
}

}  // namespace
}  // namespace wordmere::ru_morphology
