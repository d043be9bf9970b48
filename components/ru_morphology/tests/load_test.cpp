#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dawg_builder.hpp"
#include "wordmere/base/hex.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/ru_morphology/builtin.hpp"
#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology {
namespace {

using nlohmann::json;
using testing::as_bytes;

std::string sha256_hex(Bytes data) {
    return base::to_hex(base::sha256(data).value());
}

std::string text_of(Bytes data) {
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

const RussianDictionary& builtin() {
    static const RussianDictionary dictionary = [] {
        auto loaded = RussianDictionary::load(builtin_sections());
        if (!loaded) throw std::runtime_error(loaded.error().to_text());
        return std::move(*loaded);
    }();
    return dictionary;
}

TEST(BuiltinSections, AreTheAzFilesAndTheReencodedWords) {
    const auto s = builtin_sections();
    EXPECT_EQ(sha256_hex(s.meta),
              "1173a75242cea6f4544f7399fa0f14496726f9f07d5f7636fbb12a35e9053eb2");
    EXPECT_EQ(sha256_hex(s.grammemes),
              "4fa6b4d806693a613e86ceb7615e96b443f756d8134ec58323d9b9eee6aac31d");
    EXPECT_EQ(sha256_hex(s.gramtab),
              "94e953a08c6a2cc8de9b396b096f441fcc5291f3ab3c43f9adfff57c289b04d6");
    EXPECT_EQ(sha256_hex(s.suffixes),
              "0da6775148d875e7f1c5e97d4320915b6159142d702ea92ac83c257e676672fd");
    EXPECT_EQ(sha256_hex(s.paradigms),
              "d8e26bda48129a8da09232ad5e45d211174fed8801dd838ed682ba17b6e65cfc");
    EXPECT_EQ(sha256_hex(s.words),
              "8221cdb2d25fc60d26e32da9638952a0ed2cbd53018481f7e04136520ef74a20");
    EXPECT_EQ(s.meta.size(), 1'315u);
    EXPECT_EQ(s.words.size(), 7'176'200u);
    EXPECT_EQ(builtin_data_version(), "opencorpora-394551/ru-morphology-0.1.3");
}

TEST(Load, BuiltinSectionsGiveTheirTables) {
    const auto& d = builtin();
    EXPECT_EQ(d.grammemes.size(), 113u);
    EXPECT_EQ(d.tags.size(), 4'880u);
    EXPECT_EQ(d.suffixes.size(), 15'985u);
    EXPECT_EQ(d.suffixes[0], "");
    EXPECT_THAT(d.prefixes(), ::testing::ElementsAre("", "по", "наи"));
    EXPECT_EQ(d.paradigms.size(), 3'256u);
    EXPECT_EQ(d.words.units.size(), 1'196'032u);
    EXPECT_EQ(d.words.guide.size(), 1'196'032u);
    EXPECT_EQ(d.words.path, "<memory>/words.dawg");
    EXPECT_EQ(d.words_path, "<memory>/words.dawg");
    EXPECT_EQ(d.metadata.source_revision, "394551");
    EXPECT_EQ(d.metadata.words_dawg_length, 5'094'147u);
    EXPECT_EQ(d.metadata.compile_options.max_suffix_length, 5u);
    EXPECT_EQ(d.tags[0], (Tag{"NOUN", {"anim", "masc", "nomn", "sing"}}));
    std::size_t forms = 0;
    for (const auto& p : d.paradigms)
        forms += p.size();
    EXPECT_EQ(forms, 137'750u);
}

// The built-in sections with one of them replaced.
struct Sections {
    std::string meta = text_of(builtin_sections().meta);
    std::string grammemes = text_of(builtin_sections().grammemes);
    std::string gramtab = text_of(builtin_sections().gramtab);
    std::string suffixes = text_of(builtin_sections().suffixes);

    DictionarySections view() const {
        auto s = builtin_sections();
        s.meta = as_bytes(meta);
        s.grammemes = as_bytes(grammemes);
        s.gramtab = as_bytes(gramtab);
        s.suffixes = as_bytes(suffixes);
        return s;
    }
};

// Rewrites the value of one metadata key (or drops it when `value` is discarded).
std::string edit_meta(const std::function<void(json&)>& edit) {
    auto meta = json::parse(text_of(builtin_sections().meta));
    edit(meta);
    return meta.dump();
}

json& meta_value(json& meta, std::string_view key) {
    for (auto& pair : meta) {
        if (pair[0] == key) return pair[1];
    }
    throw std::logic_error("no such key");
}

MorphologyError load_failure(const Sections& s) {
    auto loaded = RussianDictionary::load(s.view());
    if (loaded) throw std::logic_error("loaded");
    return loaded.error();
}

MetadataError metadata_of(const MorphologyError& e) {
    EXPECT_EQ(e.kind(), MorphologyError::Kind::metadata) << e.to_text();
    if (e.kind() != MorphologyError::Kind::metadata) return metadata_error::EmptyGrammemeName{};
    return std::get<MetadataError>(e.detail);
}

struct MetaCase {
    const char* name;
    std::function<void(json&)> edit;
    MetadataError expected;
};

class MetaFaults : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetaFaults, FailWithTheirKind) {
    Sections s;
    s.meta = edit_meta(GetParam().edit);
    const auto e = load_failure(s);
    EXPECT_EQ(e.label, "<memory>/meta.json");
    EXPECT_EQ(metadata_of(e), GetParam().expected) << e.to_text();
}

using namespace metadata_error;

INSTANTIATE_TEST_SUITE_P(
    Meta, MetaFaults,
    ::testing::Values(
        MetaCase{"MajorVersionAlone", [](json& m) { meta_value(m, "format_version") = "2"; },
                 UnsupportedFormatVersion{"2", "2.4"}},
        MetaCase{"LongerVersion", [](json& m) { meta_value(m, "format_version") = "2.4.1"; },
                 UnsupportedFormatVersion{"2.4.1", "2.4"}},
        MetaCase{"UpperCaseLanguage", [](json& m) { meta_value(m, "language_code") = "RU"; },
                 UnsupportedLanguage{"RU", "ru"}},
        MetaCase{"KeyTwice",
                 [](json& m) {
                     m.push_back(json::array({"gramtab_length", 4880}));
                 },
                 DuplicateMetaKey{"gramtab_length"}},
        // checked before the number of prediction lengths, which no longer matches either
        MetaCase{
            "NoPrefixes",
            [](json& m) { meta_value(m, "compile_options")["paradigm_prefixes"] = json::array(); },
            NoParadigmPrefixes{}},
        MetaCase{"TwoPrefixesThreeLengths",
                 [](json& m) {
                     meta_value(m, "compile_options")["paradigm_prefixes"] = {"", "по"};
                 },
                 LengthMismatch{2, 3}},
        MetaCase{"NoIntGramtab",
                 [](json& m) { meta_value(m, "gramtab_formats").erase("opencorpora-int"); },
                 UnknownGramtabFormat{"opencorpora-int"}},
        MetaCase{"GramtabInFolder",
                 [](json& m) { meta_value(m, "gramtab_formats")["opencorpora-int"] = "a/b.json"; },
                 BadGramtabFileName{"a/b.json"}},
        MetaCase{"GramtabBackslash",
                 [](json& m) { meta_value(m, "gramtab_formats")["opencorpora-int"] = "a\\b.json"; },
                 BadGramtabFileName{"a\\b.json"}},
        MetaCase{"GramtabParent",
                 [](json& m) { meta_value(m, "gramtab_formats")["opencorpora-int"] = ".."; },
                 BadGramtabFileName{".."}},
        MetaCase{"GramtabDot",
                 [](json& m) { meta_value(m, "gramtab_formats")["opencorpora-int"] = "."; },
                 BadGramtabFileName{"."}},
        MetaCase{"GramtabDrive",
                 [](json& m) { meta_value(m, "gramtab_formats")["opencorpora-int"] = "C:g.json"; },
                 BadGramtabFileName{"C:g.json"}},
        MetaCase{"GramtabRoot",
                 [](json& m) { meta_value(m, "gramtab_formats")["opencorpora-int"] = "/g.json"; },
                 BadGramtabFileName{"/g.json"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Load, MetadataShapeFaultsAreJsonErrors) {
    const std::vector<std::pair<std::string, std::function<void(json&)>>> cases = {
        {"missing key", [](json& m) { m.erase(m.begin() + 9); }},  // gramtab_length
        {"negative", [](json& m) { meta_value(m, "suffixes_length") = -1; }},
        {"fraction", [](json& m) { meta_value(m, "suffixes_length") = 15985.5; }},
        {"text for number", [](json& m) { meta_value(m, "paradigms_length") = "3256"; }},
        {"number for text", [](json& m) { meta_value(m, "source") = 1; }},
        {"option missing",
         [](json& m) { meta_value(m, "compile_options").erase("max_suffix_length"); }},
        {"not pairs", [](json& m) { m.push_back(json::array({"x"})); }},
    };
    for (const auto& [name, edit] : cases) {
        Sections s;
        s.meta = edit_meta(edit);
        const auto e = load_failure(s);
        EXPECT_EQ(e.kind(), MorphologyError::Kind::json) << name << ": " << e.to_text();
        EXPECT_EQ(e.label, "<memory>/meta.json") << name;
    }
    Sections s;
    s.meta = edit_meta([](json& m) { m.erase(m.begin() + 9); });
    EXPECT_THAT(load_failure(s).to_text(), ::testing::HasSubstr("gramtab_length"));
    s.meta = text_of(builtin_sections().meta) + " x";
    EXPECT_EQ(load_failure(s).kind(), MorphologyError::Kind::json);
}

TEST(Load, AcceptsWhatTheFormatAllows) {
    Sections s;
    // compile options as an array of their four values, an unknown key, a trailing line break
    s.meta = edit_meta([](json& m) {
                 meta_value(m, "compile_options") = json::array({2, 3, 5, {"", "по", "наи"}});
                 m.push_back(json::array({"something_new", {1, 2}}));
             }) +
             "\n";
    // a grammeme listed before its parent
    auto grammemes = json::parse(s.grammemes);
    std::rotate(grammemes.begin(), grammemes.begin() + 1, grammemes.end());
    ASSERT_EQ(grammemes.back()[0], "POST");
    s.grammemes = grammemes.dump();
    const auto loaded = RussianDictionary::load(s.view());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_text();
    EXPECT_EQ(loaded->prefixes().size(), 3u);
    EXPECT_EQ(loaded->metadata.compile_options.min_paradigm_popularity, 3u);
}

TEST(Load, GrammemeFaults) {
    const auto grammemes = json::parse(text_of(builtin_sections().grammemes));
    struct Case {
        std::function<void(json&)> edit;
        MetadataError expected;
    };
    const std::vector<Case> cases = {
        {[](json& g) { g[1][1] = "NOPE"; }, UnknownParentGrammeme{"NOUN", "NOPE"}},
        {[](json& g) { g.push_back(g[1]); }, DuplicateGrammeme{"NOUN"}},
        {[](json& g) { g[3][0] = ""; }, EmptyGrammemeName{}},
    };
    for (const auto& c : cases) {
        Sections s;
        auto g = grammemes;
        c.edit(g);
        s.grammemes = g.dump();
        const auto e = load_failure(s);
        EXPECT_EQ(e.label, "<memory>/grammemes.json");
        EXPECT_EQ(metadata_of(e), c.expected) << e.to_text();
    }
    Sections s;
    s.grammemes = R"([["POST", "", "ЧР"]])";
    EXPECT_EQ(load_failure(s).kind(), MorphologyError::Kind::json);
}

TEST(Load, TagFaults) {
    const auto tags = json::parse(text_of(builtin_sections().gramtab));
    for (const std::string bad : {"NOUN,,anim", "NOUN,anim,", "", "NOUN,bogus"}) {
        Sections s;
        auto t = tags;
        t[7] = bad;
        s.gramtab = t.dump();
        const auto e = load_failure(s);
        EXPECT_EQ(e.label, "<memory>/gramtab-opencorpora-int.json");
        const std::string piece = bad == "NOUN,bogus" ? "bogus" : "";
        EXPECT_EQ(metadata_of(e), MetadataError(UnknownTagGrammeme{7, piece})) << bad;
    }
    Sections s;
    auto t = tags;
    t.erase(t.size() - 1);
    s.gramtab = t.dump();
    EXPECT_EQ(metadata_of(load_failure(s)), MetadataError(LengthMismatch{4880, 4879}));

    s = Sections{};
    auto suffixes = json::parse(s.suffixes);
    suffixes.push_back("x");
    s.suffixes = suffixes.dump();
    const auto e = load_failure(s);
    EXPECT_EQ(e.label, "<memory>/suffixes.json");
    EXPECT_EQ(metadata_of(e), MetadataError(LengthMismatch{15985, 15986}));
}

TEST(Tag, ParseSplitsAtSpacesAndCommas) {
    EXPECT_EQ(Tag::parse("NOUN,inan,femn sing,gent"),
              (Tag{"NOUN", {"femn", "gent", "inan", "sing"}}));
    EXPECT_EQ(Tag::parse("NOUN,anim,anim"), (Tag{"NOUN", {"anim"}}));
    EXPECT_EQ(Tag::parse(""), (Tag{"", {}}));
    EXPECT_EQ(Tag::parse("A,,B "), (Tag{"A", {"", "B"}}));
    EXPECT_TRUE(Tag::parse("NOUN,anim").has("anim"));
    EXPECT_FALSE(Tag::parse("NOUN,anim").has("ANim"));
}

std::vector<std::byte> u16s(std::initializer_list<unsigned> values) {
    std::vector<std::byte> out;
    for (auto v : values) {
        out.push_back(static_cast<std::byte>(v & 0xFF));
        out.push_back(static_cast<std::byte>(v >> 8));
    }
    return out;
}

TEST(ReadParadigms, ChecksLayoutAndIds) {
    using namespace data_error;
    const auto read = [](const std::vector<std::byte>& bytes, std::uint64_t count = 2) {
        return read_paradigms(bytes, count, 10, 20, 3);
    };
    // two paradigms: one form, then two forms
    const auto good = u16s({2, 3, 1, 2, 0, 6, 4, 5, 6, 7, 1, 2});
    const auto ok = read(good);
    ASSERT_TRUE(ok.has_value());
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0], (Paradigm{{1, 2, 0}}));
    EXPECT_EQ((*ok)[1], (Paradigm{{4, 6, 1}, {5, 7, 2}}));

    EXPECT_EQ(read({std::byte{1}}).error(), DataError(Truncated{0, 2, 1}));
    EXPECT_EQ(read(good, 3).error(), DataError(CountMismatch{3, 2}));
    EXPECT_EQ(read(u16s({2, 0})).error(), DataError(BadParadigmLength{0, 0}));
    EXPECT_EQ(read(u16s({2, 4, 1, 1, 1, 1})).error(), DataError(BadParadigmLength{0, 4}));
    // suffix id and tag id both out of range: the suffix is reported
    EXPECT_EQ(read(u16s({2, 3, 10, 20, 0})).error(),
              DataError(IdOutOfRange{IdTable::suffix, 10, 10, 0, 0}));
    EXPECT_EQ(read(u16s({2, 3, 1, 2, 0, 6, 4, 5, 6, 20, 1, 2})).error(),
              DataError(IdOutOfRange{IdTable::tag, 20, 20, 1, 1}));
    EXPECT_EQ(read(u16s({2, 3, 1, 2, 0, 6, 4, 5, 6, 7, 1, 3})).error(),
              DataError(IdOutOfRange{IdTable::prefix, 3, 3, 1, 1}));
    auto trailing = good;
    trailing.push_back(std::byte{0});
    EXPECT_EQ(read(trailing).error(), DataError(TrailingBytes{24, 1}));
    // cut inside the second paradigm's values
    const std::vector<std::byte> cut(good.begin(), good.begin() + 16);
    EXPECT_EQ(read(cut).error(), DataError(Truncated{12, 12, 4}));
    const std::vector<std::byte> no_length(good.begin(), good.begin() + 11);
    EXPECT_EQ(read(no_length).error(), DataError(Truncated{10, 2, 1}));
    const std::vector<std::byte> cut_first(good.begin(), good.begin() + 9);
    EXPECT_EQ(read(cut_first).error(), DataError(Truncated{4, 6, 5}));
}

TEST(WordsDawgRead, ChecksLayout) {
    using namespace data_error;
    const auto dawg = testing::build_dawg({testing::word_key("кот", 52, 0)});
    const auto bytes = testing::serialize(dawg);
    const auto read = WordsDawg::read(bytes);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->units, dawg.units);
    EXPECT_EQ(read->guide, dawg.guide);

    const std::uint64_t n = dawg.units.size();
    EXPECT_EQ(WordsDawg::read(Bytes(bytes).first(3)).error(), DataError(Truncated{0, 4, 3}));
    const auto zero = u16s({0, 0});
    EXPECT_EQ(WordsDawg::read(zero).error(), DataError(EmptyDawg{}));
    EXPECT_EQ(WordsDawg::read(Bytes(bytes).first(4 + 4 * n - 1)).error(),
              DataError(CountMismatch{n, n - 1}));
    EXPECT_EQ(WordsDawg::read(Bytes(bytes).first(4 + 4 * n + 2)).error(),
              DataError(Truncated{4 + 4 * n, 4, 2}));
    auto other_guide = bytes;
    other_guide[4 + 4 * n] = std::byte{1};
    for (int i = 1; i < 4; ++i)
        other_guide[4 + 4 * n + i] = std::byte{0};
    EXPECT_EQ(WordsDawg::read(other_guide).error(), DataError(CountMismatch{n, 1}));
    EXPECT_EQ(WordsDawg::read(Bytes(bytes).first(bytes.size() - 1)).error(),
              DataError(Truncated{8 + 4 * n, 2 * n, 2 * n - 1}));
    auto trailing = bytes;
    trailing.push_back(std::byte{7});
    EXPECT_EQ(WordsDawg::read(trailing).error(), DataError(TrailingBytes{bytes.size(), 1}));

    Sections s;
    auto sections = s.view();
    sections.words = Bytes(bytes).first(3);
    const auto e = RussianDictionary::load(sections);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().label, "<memory>/words.dawg");
    EXPECT_EQ(e.error().kind(), MorphologyError::Kind::data);
}

}  // namespace
}  // namespace wordmere::ru_morphology
