/*
 * Runs whole searches against a real index in a temporary folder and checks their pages, cursors,
 * scopes, assistance, cancellation and reuse of readers. The fixture writes and indexes small
 * packages and lists them in a catalog snapshot; run_search_query then gets the index, the
 * request, that snapshot and a cancel token. A test adds its dictionaries first, then searches
 * through a helper for an expected page, an expected error or either. For the ordering rules, two
 * tests work out the expected rows with their own SQL and compare them with pages joined by
 * cursors.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "package_fixture.hpp"
#include "search_test_support.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/search/candidates.hpp"
#include "wordmere/search/cursor.hpp"
#include "wordmere/search/morphology.hpp"
#include "wordmere/search/query.hpp"
#include "wordmere/search/typo.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::search {
namespace {

using model::ZoneKind;
using records::EntryRef;
using records::MatchKind;
using records::SearchMode;
using records::SearchPage;
using records::SearchReadiness;
using records::SearchRequest;
using records::SearchScopeAll;
using records::SearchScopeDictionaries;
using records::SearchScopeFavorites;
using records::SearchScopeGroup;
using records::TypoStatus;
using storage::testing::TempFolder;
using testing::Article;
using ::testing::ElementsAre;
using testing::FixturePackage;
using ::testing::IsEmpty;
using ::testing::SizeIs;

std::vector<std::string> headwords(const SearchPage& page) {
    std::vector<std::string> out;
    for (const auto& h : page.hits)
        out.push_back(h.headword);
    return out;
}

std::vector<MatchKind> kinds(const SearchPage& page) {
    std::vector<MatchKind> out;
    for (const auto& h : page.hits)
        out.push_back(h.match_kind);
    return out;
}

// Gives each test a new folder, index and snapshot. Members are destroyed in reverse order, so the
// packages and this reference to the index go before the folder that holds their files.
class QueryEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto index = SearchIndex::open(tmp_.path());
        ASSERT_TRUE(index) << index.error().to_text();
        index_ = *index;
        // An arbitrary value that tests look for again in pages and cursors, and change to make a
        // cursor stale.
        snapshot_.revision = 5;
    }
    // A ready dictionary: both phases indexed unless `fulltext` is false.
    void dictionary(const std::string& id, const std::vector<Article>& articles,
                    const std::string& language = "", bool fulltext = true,
                    const std::string& title = "") {
        // `source` below refers into the package and the package's source points at its own
        // connection, so packages are held by pointer and do not move when the vector grows.
        packages_.push_back(std::make_unique<FixturePackage>(
            tmp_ / ("pkg-" + id), id, "v1", articles, title.empty() ? "T-" + id : title));
        auto& source = packages_.back()->source();
        auto h = index_->write_segment_headwords(source, "initial", none_, {});
        // A failed ASSERT leaves just this helper, not the calling test; the dictionary is then
        // missing from the snapshot.
        ASSERT_TRUE(h) << h.error().to_text();
        if (fulltext) {
            auto f = index_->write_segment_fulltext(source, "initial", none_, {});
            ASSERT_TRUE(f) << f.error().to_text();
        }
        snapshot_.dictionaries.push_back({id, "v1", source.title, language});
        // Keeps the snapshot ordered by id, whatever order a test adds its dictionaries in.
        std::sort(snapshot_.dictionaries.begin(), snapshot_.dictionaries.end(),
                  [](const auto& a, const auto& b) { return a.dictionary_id < b.dictionary_id; });
    }
    // Api version 1 and the whole library are the defaults; tests overwrite the members they are
    // about.
    SearchRequest request(const std::string& query, SearchMode mode, std::uint32_t limit = 20) {
        SearchRequest r;
        r.api_version = 1;
        r.request_id = "req";
        r.query = query;
        r.mode = mode;
        r.scope = SearchScopeAll{};
        r.limit = limit;
        return r;
    }
    Result<SearchPage> run(const SearchRequest& r) {
        return run_search_query(*index_, r, snapshot_, none_);
    }
    // For searches expected to succeed. The error text is evaluated just when the expectation
    // fails, so a good result is not asked for its error; after a failure the test goes on with an
    // empty page.
    SearchPage page(const SearchRequest& r) {
        auto p = run(r);
        EXPECT_TRUE(p) << p.error().to_text();
        return p ? *p : SearchPage{};
    }
    // For searches expected to fail; an unexpected success gives an empty code, which then fails
    // the comparison too.
    std::string error(const SearchRequest& r) {
        auto p = run(r);
        EXPECT_FALSE(p);
        return p ? "" : p.error().code;
    }

    TempFolder tmp_;
    std::shared_ptr<SearchIndex> index_;
    std::vector<std::unique_ptr<FixturePackage>> packages_;
    storage::CatalogSnapshot snapshot_;
    CancelToken none_;
};

TEST_F(QueryEngine, EachModeGivesItsClassesInOrder) {
    // The first article matches by exact headword, by the prefix of its second headword and by
    // full text, yet is to appear once, in its best class. The third matches through its
    // definition alone, and the last not at all.
    dictionary("a", {
                        {"дом", {"дом", "дома"}, {{ZoneKind::definition, "жилище"}}, {}},
                        {"домик", {}, {{ZoneKind::definition, "маленький"}}, {}},
                        {"изба", {}, {{ZoneKind::definition, "деревянный дом"}}, {}},
                        {"кот", {}, {{ZoneKind::definition, "зверь"}}, {}},
                    });
    // The capital letter checks that the query is normalized before it is compared.
    const auto combined = page(request("Дом", SearchMode::combined));
    EXPECT_THAT(headwords(combined), ElementsAre("дом", "домик", "изба"));
    EXPECT_THAT(kinds(combined),
                ElementsAre(MatchKind::exact, MatchKind::prefix, MatchKind::full_text));
    EXPECT_EQ(combined.hits[0].entry, (EntryRef{"a", "v1", "e0"}));
    EXPECT_EQ(combined.hits[0].dictionary_title, "T-a");
    EXPECT_EQ(combined.hits[0].snippet, "жилище ");
    EXPECT_FALSE(combined.hits[0].group_size);
    EXPECT_EQ(combined.readiness, (SearchReadiness{1, 1, 1}));
    EXPECT_EQ(combined.index_generation, "initial");
    EXPECT_EQ(combined.catalog_revision, 5u);
    EXPECT_EQ(combined.request_id, "req");
    EXPECT_FALSE(combined.next_cursor);

    // Single modes keep to their own classes: prefix includes the exact hit but not the article
    // that merely mentions the word.
    EXPECT_THAT(headwords(page(request("дом", SearchMode::prefix))), ElementsAre("дом", "домик"));
    EXPECT_THAT(headwords(page(request("дом", SearchMode::exact))), ElementsAre("дом"));
    // домик is absent here, since full text matches whole tokens and not their beginnings.
    const auto fulltext = page(request("дом", SearchMode::full_text));
    // The headwords column ranks the article called дом above the one that mentions it.
    EXPECT_THAT(headwords(fulltext), ElementsAre("дом", "изба"));
    EXPECT_THAT(kinds(fulltext), ElementsAre(MatchKind::full_text, MatchKind::full_text));
}

// A NUL inside a word of the query separates tokens, as it does in indexed text, and never reaches
// FTS5 as the end of its expression.
TEST_F(QueryEngine, ANulInsideAWordSearchesTheFullTextAsAPhrase) {
    // Both definitions contain the two words, but just the first has "rock" directly followed by
    // "and", so a hit on jazz would mean the words were searched separately.
    dictionary("a", {
                        {"rock", {}, {{ZoneKind::definition, "rock and roll"}}, {}},
                        {"jazz", {}, {{ZoneKind::definition, "and rock"}}, {}},
                    });
    for (const auto mode : {SearchMode::full_text, SearchMode::combined}) {
        // The length is given because the literal would otherwise end at the NUL: 4 + 1 + 3 = 8
        // bytes.
        const auto p = run(request(std::string("rock\0and", 8), mode));
        ASSERT_TRUE(p) << p.error().to_text();
        EXPECT_THAT(headwords(*p), ElementsAre("rock"));
    }
}

TEST_F(QueryEngine, PagesByKeyWithACursorOnlyWhenMoreFollows) {
    dictionary("a", testing::numbered_articles(6, "w"));
    // The limit equals the number of matches: a full page alone is no reason for a cursor,
    // something has to follow it.
    const auto all = page(request("w", SearchMode::prefix, 6));
    EXPECT_THAT(all.hits, SizeIs(6));
    EXPECT_FALSE(all.next_cursor);

    auto first = page(request("w", SearchMode::prefix, 4));
    EXPECT_THAT(headwords(first), ElementsAre("w0", "w1", "w2", "w3"));
    ASSERT_TRUE(first.next_cursor);
    auto cursor = decode_search_cursor(*first.next_cursor);
    ASSERT_TRUE(cursor);
    // The cursor holds the key of the last hit shown, not of the next one: class 1 for a prefix
    // match, score 0.0, form, dictionary and entry.
    EXPECT_EQ(cursor->last, (SortKey{1, 0.0, "w3", "a", "e3"}));
    EXPECT_EQ(cursor->generation, "initial");
    EXPECT_EQ(cursor->catalog_revision, 5u);

    auto next = request("w", SearchMode::prefix, 4);
    // The request id is not part of the query hash, so a later page may come with another one.
    next.request_id = "another";
    next.cursor = first.next_cursor;
    const auto second = page(next);
    EXPECT_THAT(headwords(second), ElementsAre("w4", "w5"));
    EXPECT_FALSE(second.next_cursor);

    // limit 0 counts as 1, anything above 100 as 100.
    EXPECT_THAT(page(request("w", SearchMode::prefix, 0)).hits, SizeIs(1));
    // More than 100 articles match here, so a page of 100 shows the cap and not the end of the
    // matches.
    dictionary("b", testing::numbered_articles(120, "x"));
    EXPECT_THAT(page(request("x", SearchMode::prefix, 1000)).hits, SizeIs(100));
}

// A page starts after the cursor's last key by the row comparison alone, wherever that key's form
// lies against the query's range: a key of a lower class or score sorts before forms greater
// than its own.
TEST_F(QueryEngine, APageStartsAfterAnyFittingCursorByTheRowComparison) {
    dictionary("a", {{"ka", {}, {}, {}}, {"kb", {}, {}, {}}, {"kc", {}, {}, {}}});
    const auto first = page(request("k", SearchMode::prefix, 1));
    struct Case {
        std::string name;
        SortKey last;
        std::vector<std::string> hits;
        bool more;
    };
    // Keys compare member by member: class, score, form, dictionary, entry. A last key of {1,
    // -1.0, "kz"} still comes before ka, whose score is 0.0, because the score decides before the
    // forms are looked at; {1, 0.5, "a"} comes after all the hits for the same reason. Negative
    // zero equals zero, so there the form and the ids decide. `more` is false once kc, the last
    // match, has been shown.
    const Case cases[] = {
        {"exact, form after the range", {0, 0.0, "kz", "a", "e9"}, {"ka"}, true},
        {"exact, form before the range", {0, 0.0, "a", "a", "e9"}, {"ka"}, true},
        {"class below exact", {-1, 0.0, "kz", "z", "z"}, {"ka"}, true},
        {"prefix, lower score, form after the range", {1, -1.0, "kz", "a", "e9"}, {"ka"}, true},
        {"prefix, higher score, form before the range", {1, 0.5, "a", "a", "e0"}, {}, false},
        {"prefix, form of a hit", {1, 0.0, "ka", "a", "e0"}, {"kb"}, true},
        {"prefix, form between hits", {1, 0.0, "kaz", "", ""}, {"kb"}, true},
        {"prefix, negative zero score", {1, -0.0, "kb", "a", "e1"}, {"kc"}, false},
        {"prefix, same form, later entry", {1, 0.0, "kb", "a", "e2"}, {"kc"}, false},
        {"prefix, form after the range", {1, 0.0, "kz", "a", "e9"}, {}, false},
        {"full text", {2, -5.0, "", "", ""}, {}, false},
    };
    for (const auto& c : cases) {
        auto r = request("k", SearchMode::prefix, 1);
        // Hash, revisions and generation are taken to fit this request and index; otherwise the
        // cursor would be refused as stale before its key mattered.
        r.cursor = cursor_to_json(Cursor{search_query_hash(r, false), first.catalog_revision,
                                         first.index_generation, first.index_revision, c.last});
        const auto p = page(r);
        EXPECT_EQ(headwords(p), c.hits) << c.name;
        EXPECT_EQ(p.next_cursor.has_value(), c.more) << c.name;
    }
}

TEST_F(QueryEngine, ACursorGoesStaleWhenTheRequestOrTheLibraryChanges) {
    dictionary("a", testing::numbered_articles(4, "w"));
    const auto first = page(request("w", SearchMode::prefix, 2));
    ASSERT_TRUE(first.next_cursor);
    // Repeats the request that produced the cursor with one change applied, and returns the result
    // whether it succeeded or not.
    auto follow = [&](auto change) {
        auto r = request("w", SearchMode::prefix, 2);
        r.cursor = first.next_cursor;
        change(r);
        return run(r);
    };
    // The unchanged request has to succeed, or the refusals below would prove nothing about the
    // changes.
    EXPECT_TRUE(follow([](SearchRequest&) {}));
    for (auto change : std::vector<std::function<void(SearchRequest&)>>{
             [](SearchRequest& r) { r.limit = 3; },
             [](SearchRequest& r) { r.mode = SearchMode::combined; },
             [](SearchRequest& r) { r.query = "w1"; },
             [](SearchRequest& r) { r.scope = SearchScopeDictionaries{{"a"}}; },
             [](SearchRequest& r) { r.group_headwords = true; },
         }) {
        auto r = follow(change);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, model::code::stale_cursor);
        EXPECT_EQ(r.error().message, "Библиотека или индекс изменились; начните выдачу заново");
    }
    snapshot_.revision = 6;
    EXPECT_EQ(follow([](SearchRequest&) {}).error().code, model::code::stale_cursor);
    // Back to the revision of the first page, so that the next refusal comes from the index and
    // not from the catalog.
    snapshot_.revision = 5;
    // No such dictionary was indexed, yet the removal succeeds and still makes earlier cursors
    // stale.
    ASSERT_TRUE(index_->remove_dictionary_version("gone", "1"));
    EXPECT_EQ(follow([](SearchRequest&) {}).error().code, model::code::stale_cursor);

    auto broken = request("w", SearchMode::prefix, 2);
    // This is valid JSON without the required members, so the cursor is invalid rather than stale.
    broken.cursor = "{}";
    EXPECT_EQ(error(broken), model::code::invalid_cursor);
}

TEST_F(QueryEngine, GroupsHitsByHeadwordKey) {
    // The headword key ignores case, so Дом in one dictionary and дом in the other form one group,
    // while дома is a group of its own.
    dictionary("a", {{"Дом", {}, {}, {}}, {"дома", {}, {}, {}}});
    dictionary("b", {{"дом", {}, {}, {}}});
    auto grouped = request("дом", SearchMode::prefix);
    grouped.group_headwords = true;
    const auto g = page(grouped);
    // A group is shown by its first hit, here the capitalised headword from dictionary a.
    EXPECT_THAT(headwords(g), ElementsAre("Дом", "дома"));
    ASSERT_TRUE(g.hits[0].group_size);
    EXPECT_EQ(*g.hits[0].group_size, 2u);
    EXPECT_EQ(*g.hits[1].group_size, 1u);

    // A headword group without grouping lists the members of that group as ordinary hits, so they
    // have no group size. The group is named in capitals to show that it is compared by key.
    auto members = request("дом", SearchMode::prefix);
    members.headword_group = "ДОМ";
    const auto m = page(members);
    EXPECT_THAT(headwords(m), ElementsAre("Дом", "дом"));
    EXPECT_EQ(m.hits[1].entry.dictionary_id, "b");
    EXPECT_FALSE(m.hits[0].group_size);

    // With both set, the result is narrowed to that one group and shown as a single hit, which
    // still counts both members.
    grouped.headword_group = "ДОМ";
    const auto one = page(grouped);
    EXPECT_THAT(headwords(one), ElementsAre("Дом"));
    EXPECT_EQ(*one.hits[0].group_size, 2u);
}

TEST_F(QueryEngine, ChecksTheRequestAndItsScope) {
    dictionary("a", {{"дом", {}, {}, {}}});
    snapshot_.groups.push_back({"G1", "Group", {"a"}});
    EXPECT_EQ(error(request(std::string(513, 'a'), SearchMode::exact)),
              model::code::query_too_long);
    // The length is checked before trimming: these spaces would otherwise leave an empty,
    // acceptable query.
    EXPECT_EQ(error(request(std::string(600, ' '), SearchMode::exact)),
              model::code::query_too_long);
    EXPECT_TRUE(run(request(std::string(512, 'a'), SearchMode::exact)));
    auto version = request("дом", SearchMode::exact);
    version.api_version = 2;
    EXPECT_EQ(error(version), model::code::unsupported_api_version);

    auto favorites = request("дом", SearchMode::exact);
    favorites.scope = SearchScopeFavorites{};
    EXPECT_EQ(error(favorites), model::code::scope_unavailable);
    auto group = request("дом", SearchMode::exact);
    // Group ids are compared with case, so "g1" does not find "G1".
    group.scope = SearchScopeGroup{"g1"};
    EXPECT_EQ(error(group), model::code::group_not_found);
    group.scope = SearchScopeGroup{"G1"};
    EXPECT_THAT(page(group).hits, SizeIs(1));
    // An empty list and an unknown id both give an empty page with zero readiness, unlike an
    // unknown group, which is an error.
    for (const auto& ids : std::vector<std::vector<std::string>>{{}, {"missing"}}) {
        auto d = request("дом", SearchMode::exact);
        d.scope = SearchScopeDictionaries{ids};
        const auto p = page(d);
        EXPECT_THAT(p.hits, IsEmpty());
        EXPECT_EQ(p.readiness, (SearchReadiness{0, 0, 0}));
    }

    // White space alone normalizes to an empty form: no hits and no error, but the readiness of
    // the scope is still reported.
    const auto blank = page(request(" \t ", SearchMode::combined));
    EXPECT_THAT(blank.hits, IsEmpty());
    EXPECT_FALSE(blank.next_cursor);
    EXPECT_EQ(blank.readiness, (SearchReadiness{1, 1, 1}));
    EXPECT_FALSE(blank.search_assist);
}

TEST_F(QueryEngine, ASegmentWithoutFullTextGivesHeadwordHitsOnly) {
    // The definition contains the query word, so a full-text hit would appear if that phase had
    // been written.
    dictionary("a", {{"дом", {}, {{ZoneKind::definition, "дом"}}, {}}}, "", false);
    const auto p = page(request("дом", SearchMode::combined));
    EXPECT_THAT(kinds(p), ElementsAre(MatchKind::exact));
    // The last number counts dictionaries with their full text ready, here none out of one.
    EXPECT_EQ(p.readiness, (SearchReadiness{1, 1, 0}));
    EXPECT_THAT(page(request("дом", SearchMode::full_text)).hits, IsEmpty());
}

TEST_F(QueryEngine, PunctuationDoesNotEmptyTheFullText) {
    // Only the first article has both words; the second would show up if dropping the punctuation
    // also loosened the need for "roll".
    dictionary("a", {{"song", {}, {{ZoneKind::definition, "rock and roll music"}}, {}},
                     {"other", {}, {{ZoneKind::definition, "rock only"}}, {}}});
    EXPECT_THAT(headwords(page(request("rock & roll", SearchMode::full_text))),
                ElementsAre("song"));
    EXPECT_THAT(headwords(page(request("Rock - roll", SearchMode::combined))), ElementsAre("song"));
    // With no token left there is no expression to match, so the page is empty instead of carrying
    // an FTS5 syntax error.
    EXPECT_THAT(page(request("&", SearchMode::full_text)).hits, IsEmpty());
    EXPECT_THAT(page(request("\"", SearchMode::combined)).hits, IsEmpty());
}

// Headwords of any length page on: the index keeps a bounded form, and the cursor with it.
TEST_F(QueryEngine, VeryLongHeadwordsStillPage) {
    // These headwords differ at byte 1501, beyond the stored part of a form, so the three forms
    // are equal and paging has to tell the articles apart by entry id.
    const std::string control(1500, '\x01');
    const std::string cyrillic = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i)
            s += "ж";
        return s;
    }();
    dictionary("a", {{control + "a", {}, {}, {}},
                     {control + "b", {}, {}, {}},
                     {control + "c", {}, {}, {}},
                     {cyrillic, {}, {}, {}}});
    std::vector<std::string> seen;
    // 500 characters stay within the query limit of 512 and are a prefix of all three control
    // headwords. One hit a page makes each step go through a cursor full of escaped characters.
    auto r = request(control.substr(0, 500), SearchMode::prefix, 1);
    // Three articles match, so the third page ends the loop; a fourth pass would leave an extra id
    // in `seen`.
    for (int i = 0; i < 4; ++i) {
        auto p = run(r);
        ASSERT_TRUE(p) << p.error().to_text();
        ASSERT_THAT(p->hits, SizeIs(1));
        seen.push_back(p->hits[0].entry.entry_id);
        if (!p->next_cursor) break;
        EXPECT_LE(p->next_cursor->size(), kMaxCursorBytes);
        r.cursor = p->next_cursor;
    }
    EXPECT_THAT(seen, ElementsAre("e0", "e1", "e2"));

    // The letter takes two bytes, so 1024 bytes are 512 characters, just within the query limit.
    // They equal the stored form of the 6000-byte headword, which is why the exact search finds
    // it.
    const auto exact = page(request(cyrillic.substr(0, 1024), SearchMode::exact));
    EXPECT_THAT(exact.hits, SizeIs(1));
}

TEST_F(QueryEngine, OffersTypoSuggestionsOnlyWhenNoHeadwordMatches) {
    dictionary(
        "a", {{"hello", {}, {{ZoneKind::definition, "greeting helo"}}, {}}, {"help", {}, {}, {}}});
    const std::vector<storage::DictionaryVersionKey> versions = {{"a", "v1"}};
    // Writing the segments in dictionary() does not fill the typo index; the sync does that for
    // this version before the search asks for suggestions.
    ASSERT_TRUE(TypoIndex::sync(*index_, versions, none_));
    auto typo = request("helo", SearchMode::combined);
    typo.search_assist.typo_suggestions = true;
    const auto p = page(typo);
    // The full text mentions "helo", and that does not hold the suggestions back.
    EXPECT_THAT(kinds(p), ElementsAre(MatchKind::full_text));
    ASSERT_TRUE(p.search_assist);
    EXPECT_EQ(p.search_assist->typo_status, TypoStatus::ready);
    ASSERT_THAT(p.search_assist->suggestions, SizeIs(2));
    // Both lie one edit from "helo": p in place of o, or one more l.
    EXPECT_EQ(p.search_assist->suggestions[0].query, "help");
    EXPECT_EQ(p.search_assist->suggestions[1].query, "hello");

    // Each change but one removes a condition for suggestions: that no headword matches, combined
    // mode, the option itself, no headword group, and a query in one alphabet. "hellohello" is the
    // exception, which shows that a changed query alone does not switch them off.
    for (auto change : std::vector<std::function<void(SearchRequest&)>>{
             [](SearchRequest& r) { r.query = "hell"; },        // a prefix matches
             [](SearchRequest& r) { r.query = "hellohello"; },  // still asks (no match)
             [](SearchRequest& r) { r.mode = SearchMode::prefix; },
             [](SearchRequest& r) { r.search_assist.typo_suggestions = false; },
             [](SearchRequest& r) { r.headword_group = "x"; },
             [](SearchRequest& r) { r.query = "heloпривет"; },
         }) {
        auto r = typo;
        change(r);
        const auto q = page(r);
        const bool asked = r.query == "hellohello";
        // This tests whether assistance was attached at all, not whether it found a suggestion.
        EXPECT_EQ(q.search_assist.has_value(), asked) << r.query;
    }
}

TEST_F(QueryEngine, FindsWordFormsOnceTheAnalysersHaveLoaded) {
    // The English label makes the dictionary eligible for English word forms. None of the
    // headwords begins with "running", so without word forms just the definition of sprint
    // matches.
    dictionary("en",
               {{"run", {}, {{ZoneKind::definition, "to move fast"}}, {}},
                {"runner", {}, {}, {}},
                {"sprint", {}, {{ZoneKind::definition, "running fast"}}, {}}},
               "English");
    auto r = request("running", SearchMode::combined);
    r.search_assist.morphology = true;
    start_morphology_loading();
    Result<SearchPage> p = run(r);
    // The analysers load in the background, so the search is repeated for up to 600 * 100 ms, a
    // minute. While they are pending the page still answers, with its full-text hit alone.
    for (int i = 0; i < 600 && p && p->morphology_pending; ++i) {
        EXPECT_THAT(kinds(*p), ElementsAre(MatchKind::full_text));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p = run(r);
    }
    ASSERT_TRUE(p) << p.error().to_text();
    ASSERT_FALSE(p->morphology_pending);
    // "running" leads to run; runner is another word and does not begin with the query, so it
    // stays out.
    EXPECT_THAT(headwords(*p), ElementsAre("run", "sprint"));
    EXPECT_THAT(kinds(*p), ElementsAre(MatchKind::morphology, MatchKind::full_text));

    // A word-form candidate counts as a headword match: no typo suggestions then.
    r.search_assist.typo_suggestions = true;
    const auto with_typos = page(r);
    EXPECT_THAT(kinds(with_typos), ElementsAre(MatchKind::morphology, MatchKind::full_text));
    EXPECT_FALSE(with_typos.search_assist);
    r.search_assist.typo_suggestions = false;

    // Without word forms, full text is the second class.
    r.search_assist.morphology = false;
    const auto plain = page(r);
    EXPECT_THAT(kinds(plain), ElementsAre(MatchKind::full_text));
}

// The page statement walks its classes arm by arm; paging through it must give exactly the rows,
// in exactly the order, of the plain candidate union.
TEST_F(QueryEngine, OrderedPagesGiveTheRowsOfTheCandidateUnion) {
    std::vector<Article> a, b;
    const std::vector<std::string> words = {"дом",   "дома", "домик", "дом отдыха", "до",
                                            "доска", "дым",  "Дом",   "домовой",    "ДОМА"};
    // Every third article goes to b, so equal forms meet across both dictionaries and the ids have
    // to break ties. For i divisible by 5 both headwords are the same word, since i * 7 and i then
    // end in the same digit; such an article must still give one row.
    for (std::size_t i = 0; i < 40; ++i) {
        const auto& w = words[i % words.size()];
        auto& target = i % 3 == 0 ? b : a;
        target.push_back({w + (i > 9 ? std::to_string(i) : ""),
                          {w, words[(i * 7) % words.size()]},
                          {{ZoneKind::definition, i % 4 == 0 ? "большой дом у реки" : "дом"},
                           {ZoneKind::example, "дома и домики"}},
                          {}});
    }
    dictionary("a", a);
    dictionary("b", b);

    // Runs the plain union as one unpaged statement and returns "dictionary/entry" pairs in its
    // order, as the standard for the pages below.
    auto reference = [&](const SearchRequest& r) {
        const std::string form = model::normalize_search_form(r.query);
        const auto bound = prefix_upper_bound(form);
        auto conn = index_->open_read_connection();
        EXPECT_TRUE(conn);
        const FulltextTokens tokens(conn->handle());
        const std::string match = fulltext_match_expression(form, std::cref(tokens));
        const std::string sql =
            build_page_sql(build_candidate_sql(r.mode, bound.has_value(), false, !match.empty()));
        // The candidate SQL takes its scope from this table. A temp table lives outside the index
        // file, so the reading connection can create it, and it goes away with that connection.
        EXPECT_TRUE(conn->execute_batch(
            "CREATE TEMP TABLE selected_pairs(dictionary_id TEXT NOT NULL,dictionary_version "
            "TEXT NOT NULL,PRIMARY KEY(dictionary_id,dictionary_version));INSERT INTO "
            "selected_pairs VALUES('a','v1'),('b','v1');"));
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(conn->handle(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        const std::string generation = "initial";
        // The parameters in use depend on the mode, so the loop stops at the highest one the
        // statement has. Those not bound here stay NULL, which means no cursor and no group.
        // Parameter 10 gets 1000, far above the 40 articles.
        for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
            if (i == 1) sqlite3_bind_text(st, i, form.c_str(), -1, SQLITE_TRANSIENT);
            if (i == 2 && bound) sqlite3_bind_text(st, i, bound->c_str(), -1, SQLITE_TRANSIENT);
            if (i == 3) sqlite3_bind_text(st, i, match.c_str(), -1, SQLITE_TRANSIENT);
            if (i == 4) sqlite3_bind_text(st, i, generation.c_str(), -1, SQLITE_TRANSIENT);
            if (i == 10) sqlite3_bind_int(st, i, 1000);
        }
        std::vector<std::string> out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) +
                          "/" + reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
        }
        sqlite3_finalize(st);
        return out;
    };
    for (const auto mode :
         {SearchMode::exact, SearchMode::prefix, SearchMode::full_text, SearchMode::combined}) {
        for (const std::string q : {"дом", "д", "дома", "до", "река", "дом отдыха"}) {
            const auto expected = reference(request(q, mode));
            std::vector<std::string> paged;
            // Three hits a page put page borders inside classes and between equal forms, where a
            // row could be lost or repeated.
            auto r = request(q, mode, 3);
            // The guard ends the loop if a cursor fails to advance; the comparison then fails
            // instead of the test hanging. A hundred pages of three are far more than 40 articles
            // need.
            for (int guard = 0; guard < 100; ++guard) {
                const auto p = page(r);
                for (const auto& h : p.hits) {
                    paged.push_back(h.entry.dictionary_id + "/" + h.entry.entry_id);
                }
                if (!p.next_cursor) break;
                r.cursor = p.next_cursor;
            }
            EXPECT_EQ(paged, expected) << q << " mode " << static_cast<int>(mode);
        }
    }
}

// A word that more articles hold than a run is ranked run by run: the matches in document order,
// kFulltextRun at a time, each run by the full-text key. Paging goes through every match once, a
// first page costs one run however many match, and the headword classes still come first.
TEST_F(QueryEngine, RanksTheFullTextOfACommonWordRunByRun) {
    // With the article added after the loop there are two full runs and a third of 301 matches, so
    // two run borders have to be crossed.
    const std::size_t articles = 2 * static_cast<std::size_t>(kFulltextRun) + 300;
    std::vector<Article> a;
    for (std::size_t i = 0; i < articles; ++i) {
        std::string text = "often";
        // The number of fillers goes through 0 to 10 in mixed order (0, 7, 3, 10, ...). Shorter
        // texts rank higher in bm25, so the ranking within a run differs from document order,
        // while equal lengths leave ties for the form to break.
        for (std::size_t k = 0; k < (i * 7) % 11; ++k)
            text += " filler";
        a.push_back({"w" + std::to_string(i), {}, {{ZoneKind::definition, text}}, {}});
    }
    // Added last, so its id is "e" plus `articles` and it belongs to the third run; its headword
    // is the query itself.
    a.push_back({"often", {}, {{ZoneKind::definition, "often"}}, {}});
    dictionary("a", a);

    // The runs by the statement of the plain ranking, over the matches of each run.
    std::vector<std::string> expected;
    {
        auto conn = index_->open_read_connection();
        ASSERT_TRUE(conn);
        struct Row {
            double score;
            std::string form, dictionary, entry;
        };
        // All the matches in rowid order, which is document order, with the values needed to rank
        // them here.
        std::vector<Row> all;
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(
                      conn->handle(),
                      "SELECT bm25(fulltext,8.0,3.0,3.0,1.0,1.0),d.sort_form,d.dictionary_id,"
                      "d.entry_id FROM fulltext JOIN documents d ON d.id=fulltext.rowid WHERE "
                      "fulltext MATCH '\"often\"' ORDER BY fulltext.rowid",
                      -1, &st, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto text = [&](int i) {
                return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
            };
            all.push_back({sqlite3_column_double(st, 0), text(1), text(2), text(3)});
        }
        sqlite3_finalize(st);
        ASSERT_EQ(all.size(), articles + 1);
        // Cuts the list into consecutive runs and sorts each by itself, so a better score in a
        // later run does not move a row forward. The last run is shorter, hence the minimum.
        for (std::size_t first = 0; first < all.size(); first += kFulltextRun) {
            const auto run = std::min(all.size() - first, static_cast<std::size_t>(kFulltextRun));
            std::vector<Row> rows(all.begin() + static_cast<std::ptrdiff_t>(first),
                                  all.begin() + static_cast<std::ptrdiff_t>(first + run));
            std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
                // bm25 gives lower numbers to better matches, so ascending order puts the best
                // first; form, dictionary and entry settle equal scores.
                return std::tie(x.score, x.form, x.dictionary, x.entry) <
                       std::tie(y.score, y.form, y.dictionary, y.entry);
            });
            for (const auto& r : rows)
                expected.push_back(r.entry);
        }
    }

    for (const auto mode : {SearchMode::full_text, SearchMode::combined}) {
        std::vector<std::string> paged;
        std::vector<MatchKind> seen;
        auto r = request("often", mode, 100);
        for (int guard = 0; guard < 100; ++guard) {
            const auto p = page(r);
            for (const auto& h : p.hits) {
                paged.push_back(h.entry.entry_id);
                seen.push_back(h.match_kind);
            }
            if (!p.next_cursor) break;
            r.cursor = p.next_cursor;
        }
        auto want = expected;
        if (mode == SearchMode::combined) {
            // The article called so is its exact hit, before all the full text and not in it.
            const std::string exact = "e" + std::to_string(articles);
            // Takes the exact hit out of its place in the third run and puts it first; the rest
            // keeps its order.
            want.erase(std::find(want.begin(), want.end(), exact));
            want.insert(want.begin(), exact);
            EXPECT_EQ(seen.front(), MatchKind::exact);
        }
        EXPECT_EQ(paged, want) << static_cast<int>(mode);
        // In combined mode the article named "often" counts as exact, which leaves one full-text
        // hit fewer.
        EXPECT_EQ(
            std::count(seen.begin(), seen.end(), MatchKind::full_text),
            static_cast<std::ptrdiff_t>(mode == SearchMode::combined ? articles : articles + 1));
    }
    // The cursor of a later run carries that run in its class.
    auto r = request("often", SearchMode::full_text, 100);
    std::int64_t last_class = 0;
    for (int guard = 0; guard < 100; ++guard) {
        const auto p = page(r);
        // The final page has no cursor, so last_class keeps the class from the page before it. The
        // third run holds 301 matches at 100 a page, so that cursor lies within it.
        if (!p.next_cursor) break;
        const auto cursor = decode_search_cursor(*p.next_cursor);
        ASSERT_TRUE(cursor);
        EXPECT_GE(cursor->last.class_, last_class);
        last_class = cursor->last.class_;
        r.cursor = p.next_cursor;
    }
    EXPECT_EQ(last_class, 2 + 2);  // the class of the full text, in its third run
}

TEST_F(QueryEngine, ACancelledSearchAnswersCancelledNeverADatabaseError) {
    dictionary("a", testing::numbered_articles(3000, "w"));
    // The delays aim at different moments of the search. Where the cancel lands depends on timing,
    // so a completed page is accepted as well; if the search fails, though, the code has to be
    // cancelled and not that of an interrupted statement.
    for (int delay_us : {0, 100, 1000, 5000}) {
        CancelToken token;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            token.cancel();
        });
        auto r = request("w", SearchMode::combined, 100);
        r.group_headwords = true;
        auto p = run_search_query(*index_, r, snapshot_, token);
        // The thread refers to the token and the delay by reference, so it has to end before they
        // go out of scope; destroying a joinable std::thread would also terminate the program.
        canceller.join();
        if (!p) {
            EXPECT_EQ(p.error().code, model::code::cancelled) << delay_us;
        }
    }
    // A token cancelled beforehand does not depend on timing, so here the error is required.
    CancelToken cancelled;
    cancelled.cancel();
    auto p = run_search_query(*index_, request("w", SearchMode::prefix), snapshot_, cancelled);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().code, model::code::cancelled);
    // Cancelled searches must give up their hold on the generation like finished ones; a count
    // left over would show a leaked pin.
    EXPECT_EQ(index_->pin_count("initial"), 0u);
}

// A search gives its reader back for the next one, which finds no rows of the earlier scope and
// no read transaction: a narrower scope after a wider one (and back) answers as on a new reader.
TEST_F(QueryEngine, AReaderKeptForTheNextSearchCarriesNothingOver) {
    dictionary("a", {{"дом", {}, {{ZoneKind::definition, "жилище"}}, {}}});
    dictionary("b", {{"дома", {}, {{ZoneKind::definition, "здание"}}, {}}});
    auto all = request("дом", SearchMode::prefix);
    auto only_b = all;
    only_b.scope = SearchScopeDictionaries{{"b"}};
    auto none = all;
    none.scope = SearchScopeDictionaries{{}};
    // The second round starts after the empty scope, so the wide search also follows a narrow one
    // on a kept reader.
    for (int round = 0; round < 2; ++round) {
        EXPECT_THAT(headwords(page(all)), ElementsAre("дом", "дома"));
        // One search at a time needs one reader, which has to be back in the pool by now.
        EXPECT_EQ(index_->readers().idle_count(), 1u);
        EXPECT_THAT(headwords(page(only_b)), ElementsAre("дома"));
        const auto empty = page(none);
        EXPECT_THAT(empty.hits, IsEmpty());
        EXPECT_EQ(empty.readiness, (SearchReadiness{0, 0, 0}));
    }
    // A failed search (a stale cursor) and a cancelled one leave the reader as clean.
    auto stale = all;
    // One hit a page leaves дома for a second page, which is what yields a cursor to misuse.
    stale.limit = 1;
    auto first = page(stale);
    ASSERT_TRUE(first.next_cursor);
    stale.cursor = first.next_cursor;
    // The cursor was made for "дом"; with another query its hash no longer fits.
    stale.query = "до";
    EXPECT_EQ(error(stale), model::code::stale_cursor);
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(run_search_query(*index_, all, snapshot_, cancelled));
    // A row left from the failed or cancelled search, whose scope was the whole library, would
    // bring дом into this answer.
    EXPECT_THAT(headwords(page(only_b)), ElementsAre("дома"));
    EXPECT_EQ(index_->readers().idle_count(), 1u);

    // The index changes under a kept reader: the next search reads the new state.
    dictionary("c", {{"домина", {}, {}, {}}});
    EXPECT_THAT(headwords(page(all)), ElementsAre("дом", "дома", "домина"));
    EXPECT_EQ(page(all).readiness, (SearchReadiness{3, 3, 3}));
}

// The headword key function is registered only for the search that needs it: its reader is
// closed afterwards instead of being kept, and the next search opens or takes another.
TEST_F(QueryEngine, AReaderWithTheHeadwordKeyFunctionIsNotKept) {
    dictionary("a", {{"Дом", {}, {}, {}}});
    dictionary("b", {{"дом", {}, {}, {}}});
    EXPECT_THAT(headwords(page(request("дом", SearchMode::exact))), SizeIs(2));
    ASSERT_EQ(index_->readers().idle_count(), 1u);
    // Grouping compares headwords by key and so needs the SQL function on its connection.
    auto grouped = request("дом", SearchMode::exact);
    grouped.group_headwords = true;
    EXPECT_THAT(page(grouped).hits, SizeIs(1));
    // The grouped search took the one idle reader and did not return it, so the pool is empty
    // until the next plain search leaves a reader there.
    EXPECT_EQ(index_->readers().idle_count(), 0u);
    EXPECT_THAT(headwords(page(request("дом", SearchMode::exact))), SizeIs(2));
    EXPECT_EQ(index_->readers().idle_count(), 1u);
}

// Searches at once each have a reader of their own; no more than the pool's limit wait after.
TEST_F(QueryEngine, SearchesAtOnceEachTakeTheirOwnReader) {
    // The index is filled before the threads start; from here on they share the fixture but add
    // nothing to it.
    dictionary("a", testing::numbered_articles(200, "w"));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 12; ++t) {
        // The loop variable is captured by value because it changes while the threads run; the
        // atomic counter collects failures from all of them.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Both queries have well over five matches: "w1" also begins w10 to w19 and w100
                // to w199. A page with another count therefore means a disturbed search.
                auto r = request(t % 2 == 0 ? "w1" : "w", SearchMode::combined, 5);
                auto p = run(r);
                if (!p || p->hits.size() != 5) ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Up to twelve readers may be in use together, but the pool must not keep more than its limit
    // once they come back.
    EXPECT_LE(index_->readers().idle_count(), ReaderPool::kMaxIdle);
    EXPECT_EQ(index_->pin_count("initial"), 0u);
}

}  // namespace
}  // namespace wordmere::search
