// The command road as the page sees it: the order of the version check and the slot, the bodies
// this layer installs, and the unmeasured answers.

#include "commands_fixture.hpp"
#include "wordmere/records/command_table.hpp"

namespace wordmere::commands::testing {
namespace {

namespace code = model::code;

const json kSearch = json::parse(
    R"({"api_version":1,"request_id":"r1","query":"дом","mode":"exact","scope":{"type":"all"},"limit":5})");

TEST_F(CommandsTest, TheVersionIsCheckedBeforeTheSlotWhereTheTableSaysSo) {
    slot_->clear();
    const json entry = {{"dictionary_id", "d"}, {"dictionary_version", "v"}, {"entry_id", "e"}};
    EXPECT_EQ(code_of(call("open_entry", envelope(entry, 2))), code::unsupported_api_version);
    EXPECT_EQ(code_of(call("open_entry", envelope(entry))), code::core_profile_closed);
    json search = kSearch;
    search["api_version"] = 2;
    EXPECT_EQ(code_of(call("search_entries", search)), code::core_profile_closed);
    EXPECT_EQ(code_of(call("list_groups", envelope({{"limit", 1}}, 2))), code::core_profile_closed);
    const auto closed = call("cleanup", envelope(nullptr));
    EXPECT_EQ(message_of(closed), "Служба профиля закрыта для обновления Core");
    // The validation commands take no slot.
    EXPECT_EQ(code_of(call("validation_source",
                           envelope({{"main", "/m"}, {"attachments", json::array()}}))),
              code::validation_disabled);

    slot_->set(desktop_);
    EXPECT_EQ(code_of(call("open_entry", envelope(entry, 2))), code::unsupported_api_version);
    EXPECT_EQ(code_of(call("search_entries", search)), code::unsupported_api_version);
}

TEST_F(CommandsTest, EveryCommandOfTheLayerHasItsBody) {
    const std::pair<std::string_view, json> calls[] = {
        {"host_info", envelope(nullptr)},
        {"cleanup_size", envelope(nullptr)},
        {"cleanup", envelope(nullptr)},
        {"rebuild_search", envelope(nullptr)},
        {"release_article", envelope("lease")},
        {"cancel_search", envelope("r")},
        {"search_entries", kSearch},
        {"list_dictionaries", envelope({{"limit", 5}})},
        {"list_groups", envelope({{"limit", 5}})},
        {"list_jobs", envelope({{"limit", 5}})},
        {"save_group",
         envelope({{"group_id", "g"}, {"title", "G"}, {"dictionary_ids", json::array()}})},
        {"get_job", envelope("no-such-job")},
        {"cancel_job", envelope("no-such-job")},
        {"retry_job", envelope("no-such-job")},
        {"clear_job_artifacts", envelope("no-such-job")},
        {"start_import",
         json{{"api_version", 1}, {"source_selection_id", "s"}, {"encoding", "auto"}}},
        {"open_entry",
         envelope({{"dictionary_id", "d"}, {"dictionary_version", "v"}, {"entry_id", "e"}})},
        {"resolve_link", envelope({{"origin", {"d", "v", "e"}}, {"link_id", "l"}})},
        {"open_external", envelope({{"origin", {"d", "v", "e"}}, {"link_id", "l"}})},
        {"select_import_sources", envelope({{"include_resource_folder", false}})},
        {"choose_working_folder", envelope(nullptr)},
        {"move_working_folder", envelope({{"encoding", "unix_bytes"}, {"value", "Lw=="}})},
    };
    for (const auto& [name, request] : calls) {
        const auto o = call(name, request);
        EXPECT_NE(o.kind, Outcome::Kind::refusal) << name << ": " << o.text;
        if (o.kind == Outcome::Kind::error) {
            EXPECT_NE(code_of(o), code::internal_error) << name;
        }
    }
}

TEST_F(CommandsTest, UnmeasuredAnswersCarryNoServiceTime) {
    EXPECT_EQ(call("release_article", envelope("never-handed-out")).text,
              R"({"api_version":1,"data":null,"t_service_ms":0.0})");
    EXPECT_EQ(call("cleanup_size", envelope(nullptr)).text,
              R"({"api_version":1,"data":0,"t_service_ms":0.0})");
    const auto cancel = call("cancel_search", envelope("nobody"));
    EXPECT_EQ(cancel.text, R"({"api_version":1,"data":null,"t_service_ms":0.0})");
}

TEST_F(CommandsTest, AnUnreadableRequestIsRefusedBeforeTheBody) {
    const auto o = call("save_group", envelope({{"group_id", "g"}, {"title", "G"}}));
    ASSERT_EQ(o.kind, Outcome::Kind::refusal);
    EXPECT_TRUE(o.text.starts_with("invalid args")) << o.text;
    EXPECT_TRUE(library_->index_state_snapshot().groups.empty());
}

}  // namespace
}  // namespace wordmere::commands::testing
