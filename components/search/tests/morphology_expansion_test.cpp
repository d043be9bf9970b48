/*
 * Checks how a one-word query is expanded to its base forms and how the result reaches two
 * temporary SQLite tables, one for ranked forms and one for the dictionaries they apply to.
 * Expected words are tested against the built-in analysers, loaded once and shared, while limits
 * and loader states use small stub engines whose start can be counted, refused or held back. Each
 * expansion that writes needs a connection without these tables, so the tests open a new in-memory
 * database wherever an earlier one has been filled.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wordmere/search/morphology_engines.hpp"

namespace wordmere::search {
namespace {

using en_lemmatizer::EnglishLemmatizer;
using ru_morphology::RussianDictionary;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Forms = std::vector<std::pair<std::string, std::int64_t>>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Owns one private in-memory database. Copying is disabled because the destructor closes the
// handle, and a copy would close it a second time.
struct MemoryDb {
    sqlite3* db = nullptr;
    MemoryDb() {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite");
    }
    ~MemoryDb() { sqlite3_close(db); }
    MemoryDb(const MemoryDb&) = delete;
    MemoryDb& operator=(const MemoryDb&) = delete;

    // Looks in sqlite_temp_master because the expansion creates temporary tables, which the
    // ordinary schema table does not list. The result is 0 when nothing was written.
    int tables() const {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM sqlite_temp_master WHERE type='table' AND name "
                           "IN ('morphology_forms','morphology_pairs')",
                           -1, &s, nullptr);
        sqlite3_step(s);
        const int n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        return n;
    }
    // An absent table fails at prepare and gives an empty list, just as an empty table would, so
    // tests that need to know that no table exists ask tables() instead. Both columns must be
    // non-null.
    template <typename T>
    std::vector<std::pair<std::string, T>> rows(const char* sql) const {
        std::vector<std::pair<std::string, T>> out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // SQLite's pointer holds only until the next step or finalize, so the text is copied
            // into a string at once.
            std::string a(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            if constexpr (std::is_same_v<T, std::string>) {
                out.emplace_back(a, reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
            } else {
                out.emplace_back(a, sqlite3_column_int64(s, 1));
            }
        }
        sqlite3_finalize(s);
        return out;
    }
    // Reads in insertion order and not by rank, so comparing the list also shows that the forms
    // were written in rank order.
    Forms forms() const {
        return rows<std::int64_t>("SELECT form, rank FROM morphology_forms ORDER BY rowid");
    }
    Pairs pairs() const {
        return rows<std::string>("SELECT * FROM morphology_pairs ORDER BY rowid");
    }
};

const std::vector<ReadyDictionary> kEnglishOnly = {{"en", "1", "English", "en"}};
// Mixes language spellings to show who receives which forms. Russian forms go to b, c and e, that
// is to "ru", Esperanto and an empty language; English forms go to a and c among others; German d
// receives neither.
const std::vector<ReadyDictionary> kMixed = {
    {"a", "v1", "A", "English"}, {"b", "v2", "B", "ru"}, {"c", "v3", "C", "Esperanto"},
    {"d", "v4", "D", "German"},  {"e", "v5", "E", ""},
};

// Stands in for the loader thread: the body has finished before this returns, so the engines are
// already settled when the query that started them looks at their state. The empty result reports
// a start without a thread.
MorphologyEngines::LoaderStart run_inline(std::move_only_function<void()> body) {
    body();
    return std::nullopt;
}

// The built-in analysers, loaded once for these tests on the calling thread.
MorphologyEngines& loaded() {
    // Built on first use and never deleted, so the large analysers are loaded once per test
    // process and outlive every test that uses them.
    static MorphologyEngines* engines = [] {
        auto loaders = MorphologyEngines::builtin_loaders();
        loaders.spawn = run_inline;
        auto* e = new MorphologyEngines(std::move(loaders));
        e->start_loading();
        return e;
    }();
    return *engines;
}

std::unique_ptr<const EnglishLemmatizer> stub_english() {
    static const std::string a63(63, 'a');
    // Lists lemmas of both 63 and 64 letters. The longer one matters for the 65-letter query: its
    // lemma does exist, so only the length limit can turn that query away.
    static const std::string nouns = "a\n" + a63 + "\n" + std::string(64, 'a') +
                                     "\nba\nbb\nbc\nbd\nbe\nbf\nbg\nbh\nbi\nbj\nc_d\n";
    en_lemmatizer::LemmatizerTexts texts;
    texts.noun_lemmas = nouns;
    // Maps foo to eleven bases, one more than the ten usable ones because c_d contains a low line.
    // It stands second, so a rank lost to it would show in the expected list.
    texts.noun_exceptions = "foo ba c_d bb bc bd be bf bg bh bi bj\n";
    return std::make_unique<const EnglishLemmatizer>(EnglishLemmatizer::load(texts));
}

// By default the query runs against a single English dictionary, with no scope filter and a token
// that is not cancelled.
Result<MorphologyOutcome> expand(MorphologyEngines& engines, MemoryDb& db, std::string_view query,
                                 const std::vector<ReadyDictionary>& ready = kEnglishOnly,
                                 const ScopeFilter& scope = std::nullopt,
                                 const CancelToken& cancel = CancelToken()) {
    return engines.expand_query_forms(db.db, query, ready, scope, cancel);
}

// Pending tells the caller that the analysers are still loading, so a later call may expand the
// query; applied means that the tables were written. With neither set, the search goes on without
// them.
constexpr MorphologyOutcome kApplied{.pending = false, .applied = true};
constexpr MorphologyOutcome kPending{.pending = true, .applied = false};
constexpr MorphologyOutcome kNotExpanded{};

// Also used for the Russian cases. The number beside each form is its expected rank, counted from
// 0.
struct EnglishCase {
    const char* query;
    Forms forms;
};

TEST(ExpandQueryForms, EnglishExamples) {
    const std::vector<EnglishCase> cases = {
        {"running", {{"run", 0}}},
        {"leaves", {{"leaf", 0}, {"leave", 1}}},
        // ax comes as a noun and as a verb: written once, at its first rank
        {"axes", {{"ax", 0}, {"axis", 1}, {"axe", 2}}},
        {"better", {{"good", 0}, {"well", 1}}},
        {"was", {{"wa", 0}, {"be", 1}}},
    };
    for (const auto& c : cases) {
        // A new database for every query, because expanding on a connection that already has the
        // tables is an error.
        MemoryDb db;
        const auto out = expand(loaded(), db, c.query);
        ASSERT_TRUE(out.has_value()) << out.error().to_text();
        EXPECT_EQ(*out, kApplied) << c.query;
        EXPECT_EQ(db.forms(), c.forms) << c.query;
        EXPECT_EQ(db.pairs(), (Pairs{{"en", "1"}})) << c.query;
    }
}

TEST(ExpandQueryForms, RussianExamples) {
    const std::vector<EnglishCase> cases = {
        {"стали", {{"стать", 0}, {"сталь", 1}}},
        {"ежи", {{"ёж", 0}}},
        {"поменьше", {{"маленький", 0}}},
    };
    for (const auto& c : cases) {
        MemoryDb db;
        const auto out = expand(loaded(), db, c.query, kMixed);
        ASSERT_TRUE(out.has_value()) << out.error().to_text();
        EXPECT_EQ(*out, kApplied) << c.query;
        EXPECT_EQ(db.forms(), c.forms) << c.query;
        // The pairs follow the language of the query and not its forms, so they are the same for
        // all three words.
        EXPECT_EQ(db.pairs(), (Pairs{{"b", "v2"}, {"c", "v3"}, {"e", "v5"}})) << c.query;
    }
}

TEST(ExpandQueryForms, NothingToExpandCreatesNoTable) {
    const std::vector<std::pair<std::string, std::vector<ReadyDictionary>>> cases = {
        {"dog", kEnglishOnly},   // every candidate is the query itself
        {"ёж", kMixed},          // likewise
        {"еж", kMixed},          // no analysis
        {"qqqz", kEnglishOnly},  // no lemma
        {"Dog", kEnglishOnly},  {"dog-days", kEnglishOnly}, {"new york", kEnglishOnly},
        {"z80", kEnglishOnly},  {"дом1", kMixed},           {"Дом", kMixed},
        {"Ёж", kMixed},         {"domдом", kMixed},         {"don't", kEnglishOnly},
        {"", kEnglishOnly},     {"стали", kEnglishOnly},  // no dictionary takes Russian forms
    };
    // The first four queries have only letters of one alphabet but yield no new form. Most others
    // contain a capital, a hyphen, a space, a digit, an apostrophe or two alphabets, and one is
    // empty. All must end without an error and without tables.
    for (const auto& [query, ready] : cases) {
        MemoryDb db;
        const auto out = expand(loaded(), db, query, ready);
        ASSERT_TRUE(out.has_value()) << query;
        EXPECT_EQ(*out, kNotExpanded) << query;
        EXPECT_EQ(db.tables(), 0) << query;
    }
}

TEST(ExpandQueryForms, ScopeFilterAndLanguagesChooseThePairs) {
    MemoryDb db;
    // The scope names c before a, yet the pairs come out as a, then c. The id zzz matches no ready
    // dictionary and is ignored.
    ASSERT_EQ(expand(loaded(), db, "running", kMixed, ScopeFilter{{"c", "a", "zzz"}}), kApplied);
    EXPECT_EQ(db.pairs(), (Pairs{{"a", "v1"}, {"c", "v3"}}));

    // std::in_place makes a filter that is present but empty, which selects no dictionary. That
    // differs from nullopt, which means no filter at all.
    MemoryDb empty_scope;
    EXPECT_EQ(expand(loaded(), empty_scope, "running", kMixed, ScopeFilter{std::in_place}),
              kNotExpanded);
    EXPECT_EQ(empty_scope.tables(), 0);
}

// Engines whose loader is counted, to see whether a query started it.
struct CountingEngines {
    // The spawn callback holds a pointer to this object, so it must stay where it was built and
    // must not be copied or moved.
    int spawned = 0;
    MorphologyEngines engines{MorphologyEngines::Loaders{
        .russian = [] { return std::unique_ptr<const RussianDictionary>(); },
        .english = stub_english,
        .spawn =
            [this](std::move_only_function<void()> body) {
                ++spawned;
                return run_inline(std::move(body));
            },
    }};
};

TEST(ExpandQueryForms, QueriesThatDoNotQualifyDoNotStartTheLoader) {
    CountingEngines c;
    MemoryDb db;
    const std::vector<ReadyDictionary> german = {{"g", "1", "G", "German"}, {"h", "1", "H", "de"}};
    // Every query here is turned away by its dictionaries, its capital letter or its length before
    // the engines are needed, so the cost of loading is not paid for it.
    EXPECT_EQ(expand(c.engines, db, "running", german), kNotExpanded);
    EXPECT_EQ(expand(c.engines, db, "Running"), kNotExpanded);
    EXPECT_EQ(expand(c.engines, db, std::string(65, 'a')), kNotExpanded);
    CancelToken cancelled;
    cancelled.cancel();
    // This query would qualify, so the result shows that cancellation is noticed before loading
    // starts, and that it is an error and not a plain "not expanded".
    const auto out = expand(c.engines, db, "running", kEnglishOnly, std::nullopt, cancelled);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code, model::code::cancelled);
    EXPECT_EQ(out.error().message, "Операция отменена");
    EXPECT_EQ(c.spawned, 0);
    EXPECT_EQ(db.tables(), 0);
    // Loading is also the state before any loader has been started, so on its own it does not
    // prove that a load is running.
    EXPECT_EQ(c.engines.english().state(), CellState::loading);
}

TEST(ExpandQueryForms, QueryLengthAndFormLimits) {
    CountingEngines c;
    MemoryDb db64;
    // 64 letters: "s" to nothing gives a 63-letter lemma
    EXPECT_EQ(expand(c.engines, db64, std::string(63, 'a') + "s"), kApplied);
    EXPECT_EQ(db64.forms(), (Forms{{std::string(63, 'a'), 0}}));
    MemoryDb db65;
    // 65 letters, one over the limit, although removing the "s" would give the 64-letter lemma in
    // the stub list.
    EXPECT_EQ(expand(c.engines, db65, std::string(64, 'a') + "s"), kNotExpanded);
    EXPECT_EQ(db65.tables(), 0);

    // ten usable bases and one with a low line: the first eight usable ones, ranks 0 to 7
    MemoryDb many;
    EXPECT_EQ(expand(c.engines, many, "foo"), kApplied);
    EXPECT_EQ(many.forms(), (Forms{{"ba", 0},
                                   {"bb", 1},
                                   {"bc", 2},
                                   {"bd", 3},
                                   {"be", 4},
                                   {"bf", 5},
                                   {"bg", 6},
                                   {"bh", 7}}));
    // Two queries qualified on these engines, but the loader ran once: the first started it and
    // the second found it done.
    EXPECT_EQ(c.spawned, 1);
}

TEST(ExpandQueryForms, UnavailableRussianLeavesEnglishWorking) {
    CountingEngines c;
    MemoryDb db;
    // A loader that returns null makes its analyser unavailable, which counts as "not expanded"
    // and not as pending or an error. No table was written, so the same database can serve the
    // English query below.
    EXPECT_EQ(expand(c.engines, db, "стали", kMixed), kNotExpanded);
    EXPECT_EQ(c.engines.russian().state(), CellState::unavailable);
    EXPECT_EQ(db.tables(), 0);
    EXPECT_EQ(expand(c.engines, db, "foo", kMixed), kApplied);
}

TEST(ExpandQueryForms, NoLoaderThreadMeansNoAnalysers) {
    bool english_loaded = false;
    MorphologyEngines engines(MorphologyEngines::Loaders{
        .russian = [] { return std::unique_ptr<const RussianDictionary>(); },
        .english =
            [&] {
                english_loaded = true;
                return stub_english();
            },
        .spawn = [](std::move_only_function<void()>) -> MorphologyEngines::LoaderStart {
            // Drops the body unrun and reports that no thread could be had. Both analysers must
            // then become unavailable, since a state left at loading would answer pending for
            // ever.
            return std::unexpected(base::TaskError::no_thread);
        },
    });
    MemoryDb db;
    EXPECT_EQ(expand(engines, db, "foo"), kNotExpanded);
    EXPECT_EQ(expand(engines, db, "стали", kMixed), kNotExpanded);
    EXPECT_EQ(engines.russian().state(), CellState::unavailable);
    EXPECT_EQ(engines.english().state(), CellState::unavailable);
    EXPECT_FALSE(english_loaded);
}

// Waits for a state change made by another thread; bounded, and not a timing assertion.
template <typename F>
bool eventually(F&& done) {
    // At most 120000 sleeps of a millisecond, so about two minutes or somewhat more. The condition
    // is tested once more at the end, so a change during the last sleep still counts.
    for (int i = 0; i < 120'000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Linux only: each thread has a folder under /proc/self/task whose comm file holds its name. The
// kernel keeps at most 15 bytes of a name, so a longer one would not compare equal.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST(ExpandQueryForms, PendingUntilTheLoaderHasFinished) {
    // The Russian loader blocks on this gate, which holds the loading state for as long as the
    // test needs. The future is shared so that the callback capturing it can be copied.
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto loaders = MorphologyEngines::builtin_loaders();  // the real loader thread
    loaders.russian = [gate] {
        gate.wait();
        return std::unique_ptr<const RussianDictionary>();
    };
    loaders.english = stub_english;
    MorphologyEngines engines(std::move(loaders));

    MemoryDb db;
    // English waits for the Russian load, which comes first
    EXPECT_EQ(expand(engines, db, "foo"), kPending);
    EXPECT_EQ(expand(engines, db, "стали", kMixed), kPending);
    EXPECT_EQ(db.tables(), 0);
    EXPECT_THAT(thread_names(), ::testing::Contains(std::string(kMorphologyThreadName)));

    // The checks above use EXPECT, so a failed one does not end the test early and leave the
    // loader thread waiting at the gate.
    release.set_value();
    // English is loaded second, so once its state has changed, the Russian one is settled too and
    // both queries below get final answers.
    ASSERT_TRUE(eventually([&] { return engines.english().state() != CellState::loading; }));
    EXPECT_EQ(expand(engines, db, "foo"), kApplied);
    // The first database now holds the tables from foo, so the Russian query needs another one.
    MemoryDb other;
    EXPECT_EQ(expand(engines, other, "стали", kMixed), kNotExpanded);
}

TEST(ExpandQueryForms, DatabaseAndCancelFailures) {
    MemoryDb db;
    ASSERT_EQ(expand(loaded(), db, "running"), kApplied);
    // a connection that already holds the tables is never given to a second expansion
    const auto again = expand(loaded(), db, "leaves");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, model::code::database_error);
    EXPECT_EQ(again.error().message, "Не удалось выполнить операцию с локальной базой");

    CancelToken cancelled;
    cancelled.cancel();
    // Calls the two steps of an expansion directly, to show that each looks at the token itself
    // and does not rely on a check made earlier. The Russian analyser may be null for an English
    // query.
    const auto forms = collect_query_forms("leaves", MorphologyLanguage::english,
                                           loaded().english().get(), nullptr, cancelled);
    ASSERT_FALSE(forms.has_value());
    EXPECT_EQ(forms.error().code, model::code::cancelled);

    MemoryDb tables;
    const std::vector<std::string> some = {"run"};
    const std::vector<const ReadyDictionary*> chosen = {&kEnglishOnly[0]};
    const auto written = write_morphology_tables(tables.db, some, chosen, cancelled);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, model::code::cancelled);
}

// The process-wide instance, through the free functions the query engine and host_info call.
TEST(ExpandQueryForms, ProcessWideLoading) {
    start_morphology_loading();
    start_morphology_loading();
    const auto& engines = MorphologyEngines::process();
    // Loading runs on its own thread here, so the test has to wait. Checking English is enough
    // because it is the last to finish, and a second start request must not disturb the first.
    ASSERT_TRUE(eventually([&] { return engines.english().state() != CellState::loading; }));
    EXPECT_EQ(engines.russian().state(), CellState::ready);
    EXPECT_EQ(engines.english().state(), CellState::ready);
    MemoryDb db;
    const auto out =
        expand_query_forms(db.db, "running", kEnglishOnly, std::nullopt, CancelToken());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, kApplied);
    EXPECT_EQ(db.forms(), (Forms{{"run", 0}}));
}

}  // namespace
}  // namespace wordmere::search
