// The user's details, favourites and groups, removal, and searches under version leases.

#include "published_package.hpp"
#include "wordmere/library/group_rule.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::library::testing {
namespace {

// Drives the library service over packages published directly, without an import, then checks what
// each call left in the stored settings, the catalog and the cached snapshot. Where the service
// offers no way to set up a state, the helpers reach into the shared library state: raw settings
// under the user data lock, job records saved by hand, and segments written to the active index
// generation. A test publishes its dictionaries first, because edits, favourites and removal look
// them up. The search test also indexes them before it queries. The group title rule needs no
// service and is tested as a plain function.
class DictionaryTest : public LibraryTest {
  protected:
    // Entries are keyed by position, so {"дом", "кот"} gives s0 and s1. The spec leaves the
    // version alone, and the tests then refer to it as "v1".
    PublishedPackage publish(std::string id, std::vector<std::string> words = {"дом"}) {
        PackageSpec spec;
        spec.dictionary_id = std::move(id);
        for (std::size_t i = 0; i < words.size(); ++i)
            spec.entries.push_back(article_entry("s" + std::to_string(i), words[i]));
        return publish_package(service(), dir_.path(), spec);
    }
    // Reads the raw text past the service, so a test can pin the exact JSON that was written. A
    // storage error makes value() throw rather than pass for an absent key.
    std::optional<std::string> setting(const std::string& key) {
        std::lock_guard lock(state().user_data_lock);
        return state().user_data.get_setting(key).value();
    }
    // Plants text the service would not write itself, such as a damaged list. A failed assertion
    // here returns from this helper only; the calling test goes on.
    void put_setting(const std::string& key, const std::string& value) {
        std::lock_guard lock(state().user_data_lock);
        ASSERT_TRUE(state().user_data.put_setting(key, value));
    }
    // Indexes the version into the active generation, both phases.
    void index(const PublishedPackage& p) {
        auto reader = storage::PackageReader::open(p.folder);
        ASSERT_TRUE(reader);
        auto generation = state().search_index->active_generation();
        ASSERT_TRUE(generation);
        const CancelToken token;
        // Headwords go before full text, the order in which an import job indexes a version.
        ASSERT_TRUE(state().search_index->write_segment_headwords(*reader, *generation, token, {}));
        ASSERT_TRUE(state().search_index->write_segment_fulltext(*reader, *generation, token, {}));
    }
    // Saves a record and enqueues nothing, so the job simply stands at the given stage. Calling it
    // again with the same id replaces the record.
    void store_job(const std::string& id, records::JobStage stage, const std::string& dictionary,
                   const std::string& version = "v1") {
        StoredJob job;
        job.snapshot.job_id = id;
        job.snapshot.stage = stage;
        job.snapshot.dictionary_id = dictionary;
        job.snapshot.dictionary_version = version;
        ASSERT_TRUE(state().catalog->save_job(id, job.to_json_value()));
    }
    // The limit of 20 is above the number of entries published here, so the number of hits is the
    // full number of matches.
    records::SearchRequest query(std::string text, records::SearchScope scope) {
        records::SearchRequest r;
        r.api_version = 1;
        r.request_id = "q";
        r.query = std::move(text);
        r.mode = records::SearchMode::exact;
        r.scope = std::move(scope);
        r.limit = 20;
        return r;
    }
};

TEST_F(DictionaryTest, DetailsAreCheckedTrimmedAndStoredAsTwoStrings) {
    publish("dict");
    // Each letter takes two bytes in UTF-8, so this title is 200 characters but 400 bytes; it is
    // accepted because the limit counts characters.
    const std::string cyrillic200 = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "я";
        return s;
    }();
    // With two blanks on each side the title is 204 characters long and still passes, so its
    // length is measured after trimming. U+3000 shows that trimming goes beyond ASCII blanks.
    ASSERT_TRUE(service().edit_dictionary_details("dict", " \t" + cyrillic200 + "\u3000 ", ""));
    EXPECT_EQ(setting("dictionary.details.dict"), "[\"" + cyrillic200 + "\",\"\"]");
    auto read = service().dictionary_details("dict");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->title, cyrillic200);

    ASSERT_TRUE(service().edit_dictionary_details("dict", "t", std::string(8000, 'd')));
    // A quote, a backslash, a line feed and a control character must all come back escaped, or the
    // stored text would not parse as JSON.
    ASSERT_TRUE(service().edit_dictionary_details("dict", "t", "d\"\\\n\x01"));
    EXPECT_EQ(setting("dictionary.details.dict"), "[\"t\",\"d\\\"\\\\\\n\\u0001\"]");

    struct Case {
        const char* name;
        std::string id, title, description;
        std::string_view code;
    };
    // The length rows are one step over a limit that passes above: 201 against 200 letters, 8001
    // against 8000 characters. The last two rows fix the order of the checks: a 129-letter id is
    // refused as an identifier before it is looked up, and an unknown dictionary is reported even
    // though its title is blank too.
    const std::vector<Case> refused = {
        {"201 letters", "dict", cyrillic200 + "я", "", code::invalid_dictionary_details},
        {"blank title", "dict", " \t\n", "", code::invalid_dictionary_details},
        {"8001 characters", "dict", "t", std::string(8001, 'd'), code::invalid_dictionary_details},
        {"unknown dictionary", "nope", "", "", code::dictionary_not_found},
        {"long id", std::string(129, 'a'), "t", "", code::invalid_identifier},
    };
    for (const auto& c : refused) {
        auto r = service().edit_dictionary_details(c.id, c.title, c.description);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
    }
    // The refused edits must leave the last accepted pair untouched.
    EXPECT_EQ(setting("dictionary.details.dict"), "[\"t\",\"d\\\"\\\\\\n\\u0001\"]");

    // No stored details is a success holding an empty optional, and reading does not require the
    // dictionary to exist: "other" is never published here.
    EXPECT_FALSE(*service().dictionary_details("other"));
    // Only an array of exactly two strings is accepted. One string, an object and a number in
    // second place are reported as damaged data, not read as missing details.
    for (const char* stored : {"[\"one\"]", "{\"title\":\"t\"}", "[\"a\",1]"}) {
        put_setting("dictionary.details.other", stored);
        auto r = service().dictionary_details("other");
        ASSERT_FALSE(r) << stored;
        EXPECT_EQ(r.error().code, code::invalid_data) << stored;
    }
}

TEST_F(DictionaryTest, FavouritesAreASortedSetThatOutlivesItsDictionaries) {
    publish("a");
    publish("b");
    EXPECT_TRUE(service().favorite_dictionaries()->empty());
    ASSERT_TRUE(service().set_favorite_dictionary("b", true));
    ASSERT_TRUE(service().set_favorite_dictionary("a", true));
    ASSERT_TRUE(service().set_favorite_dictionary("a", true));
    // Added as b, a, a, the set is stored sorted and without the repeat.
    EXPECT_EQ(setting("dictionary_favorites"), "[\"a\",\"b\"]");
    // Adding requires a dictionary that exists, while taking one out does not, as the removal of
    // "b" below shows.
    auto unknown = service().set_favorite_dictionary("zzz", true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, code::dictionary_not_found);

    ASSERT_TRUE(service().remove_dictionary("b"));
    EXPECT_EQ(*service().favorite_dictionaries(), (std::set<std::string>{"a", "b"}));
    // A removed dictionary can still be taken out of the favourites.
    ASSERT_TRUE(service().set_favorite_dictionary("b", false));
    EXPECT_EQ(setting("dictionary_favorites"), "[\"a\"]");

    // Reading tolerates a stored list that is unsorted and has repeats, and does not look up the
    // ids: "c" was never published.
    put_setting("dictionary_favorites", "[\"c\",\"a\",\"c\"]");
    EXPECT_EQ(*service().favorite_dictionaries(), (std::set<std::string>{"a", "c"}));
    put_setting("dictionary_favorites", "{}");
    EXPECT_EQ(service().favorite_dictionaries().error().code, code::invalid_data);
    // A change starts from the stored list, so a damaged one fails the change with the same error
    // instead of being taken for an empty set.
    EXPECT_EQ(service().set_favorite_dictionary("a", false).error().code, code::invalid_data);
}

TEST_F(DictionaryTest, GroupsChangeTheCatalogAndTheCachedSnapshot) {
    publish("a");
    publish("b");
    const auto before = service().index_state_snapshot().revision;
    // Members are a set to the catalog: b, a, b is kept as a, b, and the save raises the revision
    // by one.
    ASSERT_TRUE(service().save_group("g", "Group", {"b", "a", "b"}));
    auto snap = service().index_state_snapshot();
    EXPECT_EQ(snap.revision, before + 1);
    ASSERT_EQ(snap.groups.size(), 1u);
    EXPECT_EQ(snap.groups[0].dictionary_ids, (std::vector<std::string>{"a", "b"}));
    // Saving the same content again still counts as a change and raises the revision once more.
    ASSERT_TRUE(service().save_group("g", "Group", {"a", "b"}));
    EXPECT_EQ(service().index_state_snapshot().revision, before + 2);

    // An unpublished member fails the whole save, and the cached snapshot must keep the former
    // members rather than run ahead of the catalog.
    auto bad = service().save_group("g", "Group", {"a", "missing"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, code::database_error);
    EXPECT_EQ(service().index_state_snapshot().groups[0].dictionary_ids,
              (std::vector<std::string>{"a", "b"}));

    // Deleting a group that is not there succeeds and leaves the revision alone, since nothing
    // changed.
    ASSERT_TRUE(service().delete_group("absent"));
    EXPECT_EQ(service().index_state_snapshot().revision, before + 2);
    ASSERT_TRUE(service().delete_group("g"));
    EXPECT_TRUE(service().index_state_snapshot().groups.empty());
}

TEST(GroupRule, TitleIsTrimmedAndLimitsHoldAsGiven) {
    const std::string hundred(100, 'x');
    struct Case {
        const char* name;
        std::string title;
        std::size_t members;
        std::optional<std::string> fit;
    };
    // The Cyrillic row has 50 spaces, one two-byte letter and 49 more letters: 100 characters in
    // 101 bytes, which fits and is trimmed to 50 characters. A hundred letters plus a trailing
    // blank is refused, although trimming would bring it back to 100.
    const Case cases[] = {
        {"trimmed", "\u3000 Group\u00A0\t", 2, "Group"},
        {"blank", " \u2003 ", 0, std::nullopt},
        {"at the limit", hundred, kMaxGroupMembers, hundred},
        // Counted in characters, not bytes, and before trimming.
        {"cyrillic at the limit", std::string(50, ' ') + "\u044f" + std::string(49, 'x'), 0,
         "\u044f" + std::string(49, 'x')},
        {"one character over", hundred + " ", 0, std::nullopt},
        {"too many members", "Group", kMaxGroupMembers + 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto fit = fit_group_title(c.title, c.members);
        // Turned into an optional string so that a refusal compares equal to nullopt.
        EXPECT_EQ(fit ? std::optional<std::string>(*fit) : std::nullopt, c.fit) << c.name;
    }
}

TEST_F(DictionaryTest, ADictionaryIsRemovedOnlyWhenNoUnfinishedJobBuildsIt) {
    publish("a");
    // Both a job that has not started and one already indexing full text block the removal. Each
    // pass rewrites the same record "job".
    for (const auto stage : {records::JobStage::queued, records::JobStage::indexing_fts}) {
        store_job("job", stage, "a");
        auto busy = service().remove_dictionary("a");
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().code, code::dictionary_busy);
        EXPECT_EQ(busy.error().message, "Дождитесь завершения операции со словарём");
    }
    // A queued job that names no dictionary blocks nothing, and "job" stops blocking once it is
    // stored as failed.
    store_job("rebuild", records::JobStage::queued, "");
    store_job("job", records::JobStage::failed, "a");
    ASSERT_TRUE(service().remove_dictionary("a"));
    EXPECT_TRUE(service().index_state_snapshot().dictionaries.empty());
    EXPECT_EQ(service().remove_dictionary("a").error().code, code::dictionary_not_found);
    EXPECT_EQ(service().list_dictionaries_page(std::nullopt, 10)->size(), 0u);
    // The version's row and folder wait for the clean-up.
    EXPECT_TRUE(*state().catalog->version_exists("a", "v1"));
    EXPECT_TRUE(service().open_package_reader("a", "v1"));
}

TEST_F(DictionaryTest, SearchesLeaseTheReadyVersionsForTheirDuration) {
    const auto a = publish("a", {"дом", "кот"});
    const auto b = publish("b", {"дом"});
    index(a);
    index(b);
    EXPECT_EQ(service().segment_readiness("a", "v1").value(), (SegmentReadiness{true, true}));
    // A version that was never indexed reads as not ready in both phases, not as an error.
    EXPECT_EQ(service().segment_readiness("a", "v9").value(), (SegmentReadiness{false, false}));

    const CancelToken token;
    auto all = service().search(query("дом", records::SearchScopeAll{}), token);
    ASSERT_TRUE(all) << all.error().to_text();
    EXPECT_EQ(all->hits.size(), 2u);
    // The lease must be gone once the search has returned; one left behind would keep the version
    // from being idle.
    EXPECT_TRUE(state().leases->version_is_idle("a", "v1"));

    // With no favourites the scope is empty and the search succeeds without hits; it does not fall
    // back to all dictionaries.
    auto none = service().search(query("дом", records::SearchScopeFavorites{}), token);
    ASSERT_TRUE(none) << none.error().to_text();
    EXPECT_TRUE(none->hits.empty());
    ASSERT_TRUE(service().set_favorite_dictionary("b", true));
    auto favourites = service().search(query("дом", records::SearchScopeFavorites{}), token);
    ASSERT_TRUE(favourites);
    ASSERT_EQ(favourites->hits.size(), 1u);
    EXPECT_EQ(favourites->hits[0].entry.dictionary_id, "b");

    // "b" was indexed and is a favourite, yet once removed it must give no hits.
    ASSERT_TRUE(service().remove_dictionary("b"));
    auto after = service().search(query("дом", records::SearchScopeAll{}), token);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->hits.size(), 1u);
    EXPECT_EQ(after->hits[0].entry.dictionary_id, "a");

    // The claim stays in scope during the search, so no lease can be taken on the version. The
    // whole search then fails instead of returning a page that silently lacks "a".
    auto claim = state().leases->claim_version_for_removal("a", "v1");
    ASSERT_TRUE(claim);
    auto refused = service().search(query("дом", records::SearchScopeAll{}), token);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::version_unavailable);
}

}  // namespace
}  // namespace wordmere::library::testing
