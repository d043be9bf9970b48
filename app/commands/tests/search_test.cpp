// The table of searches in flight and the search commands.

#include "commands_fixture.hpp"
#include "wordmere/commands/search_table.hpp"

namespace wordmere::commands::testing {
namespace {

namespace code = model::code;

// Places are counted over all callers together, while ids need to differ just within one caller.
TEST(SearchTable, SixtyFourPlacesSharedByAllCallersEachIdOncePerCaller) {
    SearchTable table;
    EXPECT_TRUE(table.admit("page", "same", {}));
    // A repeated id is refused with the same code and message as a full table, so a caller cannot
    // tell the two apart.
    EXPECT_EQ(table.admit("page", "same", {}).error().code, code::search_busy);
    EXPECT_EQ(table.admit("page", "same", {}).error().message, "Слишком много поисковых запросов");
    // Another caller may use the same id.
    EXPECT_TRUE(table.admit("session-1", "same", {}));
    // Two entries exist already, and the ids 2 to 63 add 62 more, which makes 64.
    for (int i = 2; i < 64; ++i)
        ASSERT_TRUE(table.admit("session-2", std::to_string(i), {})) << i;
    EXPECT_EQ(table.size(), 64u);
    EXPECT_EQ(table.admit("session-3", "new", {}).error().code, code::search_busy);
    // Removing one entry frees exactly the place that the refused search then takes.
    table.remove("session-2", "2");
    EXPECT_TRUE(table.admit("session-3", "new", {}));
}

TEST(SearchTable, CancelReachesOnlyTheCallersOwnSearch) {
    SearchTable table;
    // The table has to cancel the very state these tokens share, which is why they are kept here
    // and asked afterwards.
    model::CancelToken page, panel;
    ASSERT_TRUE(table.admit("page", "r", page));
    ASSERT_TRUE(table.admit("session-1", "r", panel));
    table.cancel("page", "r");
    EXPECT_TRUE(page.is_cancelled());
    EXPECT_FALSE(panel.is_cancelled());
    // The entry stays until its search ends; unknown ids are nothing.
    EXPECT_EQ(table.size(), 2u);
    // The id exists, but under other callers, so nothing is cancelled.
    table.cancel("session-2", "r");
    table.cancel("page", "unknown");
    EXPECT_FALSE(panel.is_cancelled());
}

json search_request(std::string id, int version = 1) {
    return json{{"api_version", version}, {"request_id", std::move(id)}, {"query", "дом"},
                {"mode", "exact"},        {"scope", {{"type", "all"}}},  {"limit", 5}};
}

TEST_F(CommandsTest, RequestIdsOfOneTo128BytesAreAdmittedAndLeaveTheTable) {
    struct Case {
        std::string id;
        std::string code;  // empty: answered
    };
    // 43 Cyrillic letters are 86 bytes in UTF-8, inside the limit of 128, and must come back
    // unchanged in the answer.
    std::string cyrillic;
    for (int i = 0; i < 43; ++i)
        cyrillic += "ж";
    const Case cases[] = {
        {std::string(128, 'x'), ""},
        {cyrillic, ""},
        {"r", ""},
        {std::string(129, 'x'), std::string(code::invalid_request_id)},
        {"", std::string(code::invalid_request_id)},
    };
    for (const auto& c : cases) {
        const auto o = call("search_entries", search_request(c.id));
        if (c.code.empty()) {
            ASSERT_EQ(o.kind, Outcome::Kind::value) << c.id.size() << ": " << o.text;
            const auto answer = json::parse(o.text);
            EXPECT_EQ(answer.at("data").at("request_id"), c.id);
            EXPECT_TRUE(answer.at("t_service_ms").is_number());
        } else {
            EXPECT_EQ(code_of(o), c.code) << c.id.size();
            EXPECT_EQ(message_of(o), "Некорректный ID запроса");
        }
        // Holds for answered and refused requests alike: a search that has ended leaves no place
        // taken.
        EXPECT_EQ(desktop_->searches().size(), 0u);
    }
    // The version is looked at before the id.
    EXPECT_EQ(code_of(call("search_entries", search_request("", 2))),
              code::unsupported_api_version);
}

TEST_F(CommandsTest, ASearchWhoseIdRunsAlreadyIsRefusedAndAFailedOneLeavesNoEntry) {
    // Puts an entry straight into the table under the page's own caller name, which imitates a
    // running search without having to time one.
    ASSERT_TRUE(desktop_->searches().admit(kPageCaller, "busy", {}));
    EXPECT_EQ(code_of(call("search_entries", search_request("busy"))), code::search_busy);
    desktop_->searches().remove(kPageCaller, "busy");

    // The id is valid, so this request passes the id check and fails later, on its query of 513
    // characters.
    json bad = search_request("again");
    bad["query"] = std::string(513, 'x');  // refused by the library search itself
    const auto failed = call("search_entries", bad);
    EXPECT_EQ(failed.kind, Outcome::Kind::error) << failed.text;
    EXPECT_EQ(desktop_->searches().size(), 0u);
    // Reusing the id of the failed search would answer search_busy if its entry had stayed behind.
    EXPECT_EQ(call("search_entries", search_request("again")).kind, Outcome::Kind::value);
}

}  // namespace
}  // namespace wordmere::commands::testing
