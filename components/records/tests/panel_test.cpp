/*
 * Checks the requests a panel sends, the view state it asks to have kept, the session record it
 * gets back and the table of searches in flight. Request structs are read from JSON in object or
 * array form, and failures are compared by their exact message. The view state goes further:
 * check_panel_state also enforces limits and returns a normal form. The search tests work on
 * SessionSearches, which admits and cancels by request id, and on the table walk that finds
 * entries by id.
 */
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::parse;
using testing::read_failure;
using testing::read_ok;
using testing::text_of;

// Must stay a valid reference, because the session writer test dereferences the result of reading
// it without a check.
constexpr const char* kRef =
    R"({"id":"xq.fenowl.reader","version":"1.2.0","target":"t","archive_sha256":"s"})";

TEST(PanelRequests, OpenUi) {
    const auto obj = read_ok<OpenUi>(std::string(R"({"module_ref":)") + kRef + "}");
    EXPECT_EQ(obj.module_ref.id, "xq.fenowl.reader");
    // Only module_ref is required; read_only falls back to false and state to null when they are
    // absent.
    EXPECT_FALSE(obj.read_only);
    EXPECT_TRUE(obj.state.is_null());
    // The array form may stop after the first element, and the other two then take the same
    // defaults.
    const auto arr = read_ok<OpenUi>(R"([["xq.fenowl.reader","1.2.0","t","s"]])");
    EXPECT_EQ(arr.module_ref, obj.module_ref);
    EXPECT_TRUE(read_ok<OpenUi>(std::string("[") + kRef + R"(,true,{"q":1}])").read_only);

    // Absent and null are different things for read_only: leaving it out gives false, while null
    // is an error. A bad id or version inside module_ref surfaces with the message of its own
    // check, for example for "1.0", which has no minor version followed by a patch number.
    const std::pair<std::string, const char*> failures[] = {
        {R"({"module_ref":"xq.fenowl.reader"})",
         R"(invalid type: string "xq.fenowl.reader", expected struct ModuleRef)"},
        {std::string("[") + kRef + ",false,null,1]",
         "invalid length 4, expected fewer elements in array"},
        {"[]", "invalid length 0, expected struct OpenUi with 3 elements"},
        {std::string(R"({"module_ref":)") + kRef + R"(,"read_only":1})",
         "invalid type: integer `1`, expected a boolean"},
        {std::string(R"({"module_ref":)") + kRef + R"(,"read_only":null})",
         "invalid type: null, expected a boolean"},
        {R"({"module_ref":{"id":"Reader","version":"1.0.0","target":"t","archive_sha256":"s"}})",
         "invalid_module_id: Некорректный ID модуля"},
        {R"({"module_ref":{"id":"a.b","version":"1.0","target":"t","archive_sha256":"s"}})",
         "unexpected end of input while parsing minor version number"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(read_failure<OpenUi>(text), message) << text;
}

TEST(PanelRequests, CallsReadyAndSaveState) {
    // args may be null but must be present, as the next check shows.
    const auto call =
        read_ok<UiCall>(R"({"session":"s","call_id":"1","method":"host_info","args":null})");
    EXPECT_TRUE(call.args.is_null());
    EXPECT_EQ(read_failure<UiCall>(R"({"session":"s","call_id":"1","method":"m"})"),
              "missing field `args`");
    EXPECT_EQ(read_failure<UiCall>(R"({"session":"s","call_id":7,"method":"m","args":{}})"),
              "invalid type: integer `7`, expected a string");
    // `call_id` sorts before `session`, so its failure is the one reported.
    EXPECT_EQ(read_failure<UiCall>(R"({"session":true,"call_id":7,"method":"m","args":{}})"),
              "invalid type: integer `7`, expected a string");
    EXPECT_EQ(read_failure<UiCall>(R"({"Session":"s","call_id":"1","method":"m","args":{}})"),
              "missing field `session`");

    // The reader takes module_id and version as plain strings: text that is no valid id or version
    // still reads.
    const auto ready = read_ok<Ready>(R"({"session":"s","module_id":"Not An Id","version":"v1"})");
    EXPECT_EQ(ready.module_id, "Not An Id");
    EXPECT_TRUE(ready.state.is_null());
    EXPECT_EQ(read_ok<Ready>(R"(["s","m","v"])").version, "v");

    // Here state is required, though it may be null. In Ready the same member may be left out and
    // then reads as null.
    EXPECT_EQ(read_failure<module_commands::ViewState>(R"({"session":"s"})"),
              "missing field `state`");
    EXPECT_TRUE(
        read_ok<module_commands::ViewState>(R"({"session":"s","state":null})").state.is_null());
    EXPECT_EQ(read_failure<module_commands::ViewState>(R"(["s"])"),
              "invalid length 1, expected struct ViewState with 2 elements");
    EXPECT_EQ(read_ok<Release>(R"(["s","l"])").lease, "l");
    EXPECT_EQ(read_failure<Cancel>(R"(5)"), "invalid type: integer `5`, expected struct Cancel");
}

// Builds the smallest state object the check accepts, with four members, and puts extra members in
// front of the closing brace. An empty argument adds no comma, which would break the JSON.
std::string state_object(std::string_view more) {
    std::string s = R"({"state_version":1,"query":"","mode":"combined","scope":{"type":"all"})";
    if (!more.empty()) s.append(",").append(more);
    return s + "}";
}

TEST(PanelViewState, CheckedAndKeptInItsNormalForm) {
    // The unknown note is dropped, and the absent entry and scroll are filled in as null and 0.
    // What is stored therefore has the same six members whichever way the panel wrote it.
    auto kept = module_service::check_panel_state(parse(state_object(R"("note":[1,2])")));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->dump(),
              R"({"entry":null,"mode":"combined","query":"","scope":{"type":"all"},"scroll":0,)"
              R"("state_version":1})");
    // Array order is version, query, mode, scope, entry, scroll. The short array forms of scope
    // and entry are accepted too, and entry comes out as an object with named members.
    kept = module_service::check_panel_state(
        parse(R"([1,"дом","prefix",["group","g"],["d","v","e"],7])"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)["entry"]["entry_id"], "e");
    EXPECT_EQ((*kept)["scroll"], 7);
    // Null means no state and passes through as null without an error.
    EXPECT_TRUE(module_service::check_panel_state(Json(nullptr))->is_null());

    // The limit counts bytes of the query. The text of exactly this length is accepted, and the
    // row that adds one more q is refused.
    const std::string max_query(module_service::kMaxQueryBytes, 'q');
    // An empty code marks an accepted state. A state that can't be read gives invalid_data, while
    // one that reads but breaks a limit or has another version gives module_state_incompatible:
    // scroll 10000000 passes and 10000001 does not. Arrays of four and of seven elements are
    // refused, although an object may leave out entry and scroll.
    const std::pair<std::string, std::string_view> cases[] = {
        {state_object(R"("scroll":10000000)"), ""},
        {R"({"state_version":1,"query":")" + max_query +
             R"(","mode":"exact","scope":{"type":"all"}})",
         ""},
        {R"({"state_version":1,"query":")" + max_query +
             R"(q","mode":"exact","scope":{"type":"all"}})",
         model::code::module_state_incompatible},
        {state_object(R"("scroll":10000001)"), model::code::module_state_incompatible},
        {R"({"state_version":2,"query":"","mode":"exact","scope":{"type":"all"}})",
         model::code::module_state_incompatible},
        {R"("state")", model::code::invalid_data},
        {R"(5)", model::code::invalid_data},
        {R"({"state_version":1,"query":"","mode":"exact"})", model::code::invalid_data},
        {R"([1,"","exact",{"type":"all"}])", model::code::invalid_data},
        {R"([1,"","exact",{"type":"all"},null,0,0])", model::code::invalid_data},
    };
    for (const auto& [text, code] : cases) {
        const auto result = module_service::check_panel_state(parse(text));
        if (code.empty()) {
            // The text is cut to 80 characters because two rows carry a query of the maximum
            // length.
            EXPECT_TRUE(result.has_value()) << text.substr(0, 80);
        } else {
            ASSERT_FALSE(result.has_value()) << text.substr(0, 80);
            EXPECT_EQ(result.error().code, code);
            EXPECT_EQ(result.error().message, code == model::code::invalid_data
                                                  ? "Некорректные данные пакета или API"
                                                  : "Не удалось выполнить операцию UI-модуля");
        }
    }
}

TEST(UiSessionInfoWriter, CamelCaseMembersStateLast) {
    // read_only and state are left at their defaults and are still written, as false and null.
    // Only the outer names are camel case; inside moduleRef the reference keeps archive_sha256.
    UiSessionInfo info;
    info.session = "s1";
    info.asset_base = "http://127.0.0.1:5/s1/";
    info.sdk_major = 1;
    info.module_ref = *json::from_value<contracts::ModuleRef>(parse(kRef));
    info.permissions = {"library.read", "article.read"};
    info.resource_origin = "http://127.0.0.1:6";
    EXPECT_EQ(text_of(info),
              R"({"session":"s1","assetBase":"http://127.0.0.1:5/s1/","sdkMajor":1,"moduleRef":)"
              R"({"id":"xq.fenowl.reader","version":"1.2.0","target":"t","archive_sha256":"s"},)"
              R"("permissions":["library.read","article.read"],"readOnly":false,)"
              R"("resourceOrigin":"http://127.0.0.1:6","state":null})");
}

TEST(SearchesInFlight, BusyAtThirtyTwoAndOnARepeatedId) {
    SessionSearches searches;
    // The test keeps its own tokens to see the effect of a cancel. The vector may move them as it
    // grows, so an admitted search has to share state with its token and not depend on the token's
    // address.
    std::vector<model::CancelToken> tokens;
    for (int i = 0; i < 31; ++i) {
        tokens.emplace_back();
        ASSERT_TRUE(searches.admit("r" + std::to_string(i), tokens.back()).has_value());
    }
    // 31 searches are in flight, so there is room for one more, and the refusal can only come from
    // the repeated id.
    const auto repeated = searches.admit("r3", model::CancelToken{});
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().code, model::code::search_busy);
    EXPECT_EQ(repeated.error().message, "Не удалось выполнить операцию UI-модуля");
    // r31 takes the last of 32 places. It also shows that the refused repeat used none, and r32
    // then fails on the count with the same code.
    ASSERT_TRUE(searches.admit("r31", model::CancelToken{}).has_value());
    EXPECT_EQ(searches.admit("r32", model::CancelToken{}).error().code, model::code::search_busy);

    // The result is the number of searches cancelled. tokens[3] went in with r3, and its neighbour
    // must stay untouched.
    EXPECT_EQ(searches.cancel("r3"), 1u);
    EXPECT_TRUE(tokens[3].is_cancelled());
    EXPECT_FALSE(tokens[4].is_cancelled());
}

TEST(SearchesInFlight, TakeYieldsEveryMatchInTurn) {
    // The numeric keys differ while two entries carry the id "x", so a lookup by id can match more
    // than once.
    SearchTable table;
    model::CancelToken a, b, c;
    table.emplace(1, SearchInFlight{"x", a});
    table.emplace(2, SearchInFlight{"y", b});
    table.emplace(3, SearchInFlight{"x", c});
    EXPECT_TRUE(string_set_contains(table, "y"));
    EXPECT_FALSE(string_set_contains(table, "X"));
    // The walk remembers where it stopped. Each take goes on behind the previous match, so two
    // calls give the two different entries and the third finds the end and returns null.
    SearchTableWalk walk{table.begin(), table.end()};
    auto* first = string_table_take(walk, "x");
    auto* second = string_table_take(walk, "x");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(string_table_take(walk, "x"), nullptr);
}

}  // namespace
}  // namespace wordmere::records
