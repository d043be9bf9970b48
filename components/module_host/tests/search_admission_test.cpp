/*
 * Covers the admission of searches and the paging of lists. A search is entered in the
 * SearchRequestTable under its id while it runs and leaves when it ends, and the table's size
 * shows whether that happened. To hold searches in flight, the Gate blocks them inside the fake
 * library, so the tests wait for a known state instead of relying on timing. The list tests need
 * no threads: they fill the fake library and compare page contents and cursors.
 */
#include "wordmere/module_host/search_admission.hpp"

#include <condition_variable>
#include <future>

#include "panel_fixture.hpp"

namespace wordmere::module_host::testing {
namespace {

using namespace std::chrono_literals;

records::SearchRequest search(std::string id) {
    records::SearchRequest r;
    r.api_version = 1;
    r.request_id = std::move(id);
    r.query = "кот";
    return r;
}

// A library whose searches wait at a gate until the test opens it, or their token fires.
struct Gate {
    // Guards the two fields below, which the search threads and the test's own thread share.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Counts arrivals and never goes down, so it tells how many searches have reached the gate,
    // not how many are still there.
    int inside = 0;
    void install(FakeLibrary& lib) {
        // The callback keeps a pointer to this gate, so the gate must outlive the searches that
        // run through it.
        lib.on_search = [this](const records::SearchRequest& r,
                               const model::CancelToken& token) -> Result<records::SearchPage> {
            std::unique_lock lock(m);
            ++inside;
            cv.notify_all();
            // Cancelling a token does not notify this condition variable, so the wait wakes every
            // 2 ms to look at the token. A plain wait could sleep through a cancellation.
            while (!open && !token.is_cancelled())
                cv.wait_for(lock, 2ms);
            // Checked after the loop, so a cancelled search fails even if the gate was opened at
            // the same moment.
            if (token.is_cancelled()) return std::unexpected(model::CancelToken::cancelled_error());
            records::SearchPage page;
            page.request_id = r.request_id;
            return page;
        };
    }
    void wait_inside(int n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inside >= n; });
    }
    // The gate stays open afterwards, and later searches pass without waiting.
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

TEST(SearchAdmission, RequestIdsAreOneToOneHundredTwentyEightBytes) {
    FakeLibrary lib;
    SearchRequestTable table;
    struct Case {
        const char* name;
        std::string id;
        bool admitted;
    };
    std::string cyrillic64, cyrillic65;
    // The letter takes two bytes in UTF-8, so 64 letters make exactly 128 bytes and 65 make 130.
    // Counting characters instead of bytes would let the second id through.
    for (int i = 0; i < 64; ++i)
        cyrillic64 += "ж";
    cyrillic65 = cyrillic64 + "ж";
    const Case cases[] = {
        {"empty", "", false},
        {"128 bytes", std::string(128, 'a'), true},
        {"129 bytes", std::string(129, 'a'), false},
        {"64 Cyrillic letters", cyrillic64, true},
        {"65 Cyrillic letters", cyrillic65, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = admit_search_request(lib, table, search(c.id), {});
        if (c.admitted) {
            ASSERT_TRUE(r) << r.error().to_text();
            EXPECT_EQ(r->data.request_id, c.id);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, code::invalid_request_id);
            EXPECT_EQ(r.error().message, "Некорректный ID запроса");
        }
    }
    // The id is valid here, so the refusal can come from the version alone.
    auto old = search("x");
    old.api_version = 2;
    EXPECT_EQ(admit_search_request(lib, table, old, {}).error().code,
              code::unsupported_api_version);
    // Neither finished nor refused requests leave an entry behind; a leftover would use up one of
    // the places for good.
    EXPECT_EQ(table.size(), 0u);
}

TEST(SearchAdmission, SixtyFourInFlightAndOneIdAtATime) {
    FakeLibrary lib;
    Gate gate;
    gate.install(lib);
    SearchRequestTable table;
    // Declared after the library, gate and table that the tasks use by reference: a future from
    // std::async waits for its task when destroyed, so the threads end before those objects go.
    std::vector<std::future<Result<records::ApiResponse<records::SearchPage>>>> running;
    for (int i = 0; i < 64; ++i) {
        // The async policy forces a thread for each search. A deferred task would not start until
        // get(), and the wait below would not end. The index is captured by value because the loop
        // changes it.
        running.push_back(std::async(std::launch::async, [&, i] {
            return admit_search_request(lib, table, search("s" + std::to_string(i)), {});
        }));
    }
    // The limit can be tested just when 64 searches are known to be running; without this wait the
    // next one might still find a place.
    gate.wait_inside(64);
    auto busy = admit_search_request(lib, table, search("s64"), {});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, code::search_busy);
    EXPECT_EQ(busy.error().message, "Слишком много поисковых запросов");
    // A duplicate id is refused and leaves its owner alone.
    auto duplicate = admit_search_request(lib, table, search("s0"), {});
    EXPECT_EQ(duplicate.error().code, code::search_busy);
    // Cancelling ends the search with "cancelled"; an unknown id changes nothing.
    table.cancel("nobody");
    table.cancel("s1");
    // get() returns once the cancelled search has ended, so its place is already free when the
    // size is read.
    auto cancelled = running[1].get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, code::cancelled);
    EXPECT_EQ(table.size(), 63u);
    // One left: a new one is admitted.
    gate.release();
    // This search runs on the test's own thread, so the gate has to be open by now, or the call
    // would wait there with nobody left to open it.
    EXPECT_TRUE(admit_search_request(lib, table, search("s64"), {}));
    for (std::size_t i = 0; i < running.size(); ++i) {
        // This future's result was taken above, and get() may be called just once.
        if (i == 1) continue;
        auto r = running[i].get();
        ASSERT_TRUE(r) << r.error().to_text();
        EXPECT_EQ(r->data.request_id, "s" + std::to_string(i));
    }
    EXPECT_EQ(table.size(), 0u);
    // An id is reserved only while its search runs; "s0" has finished and can be used again.
    EXPECT_TRUE(admit_search_request(lib, table, search("s0"), {}));
}

records::ApiRequest<records::PageRequest> page(std::optional<std::string> after,
                                               std::uint32_t limit) {
    return {1, records::PageRequest{std::move(after), limit}};
}

TEST(ListPages, PageSizesAndTheCursorChain) {
    FakeLibrary lib;
    for (int i = 0; i < 150; ++i) {
        char id[8];
        // Zero padding makes byte order agree with numeric order, from d000 to d149.
        std::snprintf(id, sizeof id, "d%03d", i);
        lib.dictionaries.push_back({id, "v1", std::string("Словарь ") + id, "ready"});
    }
    // A page size out of range is adjusted, not refused: 0 becomes 1 and 250 becomes 100.
    EXPECT_EQ(list_dictionaries_response(lib, page(std::nullopt, 0))->data.items.size(), 1u);
    EXPECT_EQ(list_dictionaries_response(lib, page(std::nullopt, 250))->data.items.size(), 100u);

    // 149 after d000: one page of 100 with a cursor, then 49 and no cursor.
    auto first = list_dictionaries_response(lib, page("d000", 100)).value().data;
    // The cursor is the id of the last item on the page, and the next page starts after it. This
    // page holds d001 to d100, the next d101 to d149.
    EXPECT_EQ(first.next_cursor, "d100");
    auto second = list_dictionaries_response(lib, page(first.next_cursor, 100)).value().data;
    EXPECT_EQ(second.items.size(), 49u);
    EXPECT_FALSE(second.next_cursor);
    // Exactly `limit` left: all of them and no cursor.
    auto exact = list_dictionaries_response(lib, page("d139", 10)).value().data;
    EXPECT_EQ(exact.items.size(), 10u);
    // Full though it is, the page with d140 to d149 has no cursor, so a cursor means that more
    // items really follow and not merely that the limit was reached.
    EXPECT_FALSE(exact.next_cursor);
    EXPECT_TRUE(exact.items.front().headwords_ready);
    EXPECT_EQ(exact.items.front().title, "Словарь d140");

    auto old = page(std::nullopt, 1);
    old.api_version = 2;
    EXPECT_EQ(list_jobs_response(lib, old).error().code, code::unsupported_api_version);
}

TEST(ListPages, ADictionaryPageCarriesAtMostAHundredGroups) {
    FakeLibrary lib;
    lib.dictionaries.push_back({"d", "v", "t", "ready"});
    for (int i = 0; i < 150; ++i)
        lib.snapshot.groups.push_back({"g" + std::to_string(1000 + i), "G", {}});
    lib.snapshot.revision = 7;
    auto r = list_dictionaries_response(lib, page(std::nullopt, 10)).value().data;
    // The cap on groups is separate from the page's limit of 10, which applies to dictionaries.
    // Ids run from g1000 to g1149, so the hundredth is g1099.
    ASSERT_EQ(r.groups.size(), 100u);
    EXPECT_EQ(r.groups.back().group_id, "g1099");
    EXPECT_EQ(r.catalog_revision, 7u);
}

TEST(ListPages, GroupsSortInByteOrder) {
    FakeLibrary lib;
    for (const char* id : {"beta", "Alpha", "alpha", "Beta", "al"})
        lib.snapshot.groups.push_back({id, id, {}});
    auto all = list_groups_response(lib, page(std::nullopt, 100)).value().data;
    std::vector<std::string> ids;
    for (const auto& g : all.items)
        ids.push_back(g.group_id);
    // Capitals sort before small letters, and a shorter id comes before a longer one that it
    // begins: "al" precedes "alpha". Paging compares ids with the cursor, so the order must not
    // depend on a locale.
    EXPECT_EQ(ids, (std::vector<std::string>{"Alpha", "Beta", "al", "alpha", "beta"}));
    EXPECT_FALSE(all.next_cursor);
    auto two = list_groups_response(lib, page(std::nullopt, 2)).value().data;
    EXPECT_EQ(two.next_cursor, "Beta");
    auto after = list_groups_response(lib, page("al", 100)).value().data;
    EXPECT_EQ(after.items.size(), 2u);
    auto last = list_groups_response(lib, page("beta", 100)).value().data;
    // A cursor on the last id gives an empty page without a cursor, which ends the chain normally
    // instead of with an error.
    EXPECT_TRUE(last.items.empty());
    EXPECT_FALSE(last.next_cursor);
}

TEST(ListPages, JobsPageLikeDictionaries) {
    FakeLibrary lib;
    for (int i = 0; i < 3; ++i) {
        records::JobSnapshot j;
        j.job_id = "j" + std::to_string(i);
        lib.jobs.push_back(j);
    }
    auto r = list_jobs_response(lib, page(std::nullopt, 2)).value();
    EXPECT_EQ(r.data.items.size(), 2u);
    EXPECT_EQ(r.data.next_cursor, "j1");
    // The list function leaves the service time at zero.
    EXPECT_EQ(r.t_service_ms, 0.0);
}

}  // namespace
}  // namespace wordmere::module_host::testing
