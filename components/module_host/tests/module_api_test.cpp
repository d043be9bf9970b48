#include "wordmere/module_host/module_api.hpp"

#include <future>

#include "panel_fixture.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/json/writer.hpp"

namespace wordmere::module_host::testing {
namespace {

using namespace std::chrono_literals;

records::Json request(records::Json data, std::uint32_t version = 1) {
    return {{"request", {{"api_version", version}, {"data", std::move(data)}}}};
}

class ModuleApi : public PanelFixture {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        auto b = panel_package(trust);
        b.manifest.permissions = {"library.read", "library.write", "article.read", "jobs.read",
                                  "jobs.import"};
        ref = reader(std::move(b));
        info = open(ref);
        ready(info);
    }
    Result<records::Json> call(std::string_view method, const records::Json& args,
                               std::string_view call_id = "1") {
        return module_api_dispatch(*service, info.session, call_id, method, args);
    }
    std::shared_ptr<UiSession> session() {
        return service->find_open_session(info.session).value();
    }

    contracts::ModuleRef ref;
    records::UiSessionInfo info;
};

TEST_F(ModuleApi, FrameRulesComeBeforeTheSession) {
    struct Case {
        const char* name;
        std::string call_id;
        std::string_view code;  // empty: passes the frame
    };
    const Case cases[] = {
        {"zero", "0", code::module_frame_invalid},
        {"leading zero", "007", code::module_frame_invalid},
        {"129 digits", "1" + std::string(128, '0'), code::module_frame_invalid},
        {"empty", "", code::module_frame_invalid},
        {"a letter", "12a", code::module_frame_invalid},
        {"one", "1", ""},
        {"128 digits", "1" + std::string(127, '0'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An unknown session: the frame is judged first.
        auto r = module_api_dispatch(*service, "no-such-session", c.call_id, "host_info", nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code.empty() ? code::module_session_closed : c.code);
    }
    // Arguments of exactly 1 MiB of compact JSON pass, one byte more does not.
    const std::string filler(1'048'576 - std::string(R"({"x":""})").size(), 'a');
    records::Json args{{"x", filler}};
    ASSERT_EQ(json::to_text(args).size(), 1'048'576u);
    EXPECT_TRUE(call("host_info", args));
    args["x"] = filler + "a";
    EXPECT_EQ(call("host_info", args).error().code, code::module_frame_invalid);
}

TEST_F(ModuleApi, HostInfoTakesAnyArguments) {
    for (const records::Json& args : {records::Json(nullptr), records::Json{{"x", 1}}}) {
        auto r = call("host_info", args);
        ASSERT_TRUE(r) << r.error().to_text();
        EXPECT_EQ((*r)["api_version"], 1);
        EXPECT_EQ((*r)["t_service_ms"], 0.0);
        EXPECT_EQ((*r)["data"]["name"], "Wordmere");
        EXPECT_EQ((*r)["data"]["version"], "0.4.20");
        EXPECT_EQ((*r)["data"]["search_assist"]["morphology"], true);
    }
}

TEST_F(ModuleApi, RequestsAreReadAndVersionChecked) {
    records::JobSnapshot j;
    j.job_id = "job-1";
    library->jobs.push_back(j);
    auto got = call("get_job", request("job-1"));
    ASSERT_TRUE(got) << got.error().to_text();
    EXPECT_EQ((*got)["data"]["job_id"], "job-1");
    EXPECT_EQ(call("get_job", request(5)).error().code, code::invalid_data);
    EXPECT_EQ(call("get_job", request("job-1", 2)).error().code, code::unsupported_api_version);
    EXPECT_EQ(call("get_job", nullptr).error().code, code::invalid_data);
    // The dispatch's own three are the module call command's.
    EXPECT_EQ(call("choose_export_folder", nullptr).error().code, code::module_permission_denied);
    EXPECT_EQ(call("Get_job", request("job-1")).error().code, code::module_permission_denied);
}

TEST_F(ModuleApi, ForwardedMethodsReachTheLibrary) {
    for (int i = 0; i < 3; ++i)
        library->dictionaries.push_back({"d" + std::to_string(i), "v", "t", "ready"});
    auto page = call("list_dictionaries", request({{"after", nullptr}, {"limit", 2}}));
    ASSERT_TRUE(page) << page.error().to_text();
    EXPECT_EQ((*page)["data"]["items"].size(), 2u);
    EXPECT_EQ((*page)["data"]["next_cursor"], "d1");

    ASSERT_TRUE(call("remove_group", request("g1")));
    ASSERT_TRUE(call("favorite_dictionary", request({{"id", "d1"}, {"enabled", true}})));
    ASSERT_TRUE(call("job_diagnostics", request({{"id", "j"}, {"offset", 0}})));
    EXPECT_EQ(library->calls,
              (std::vector<std::string>{"delete_group g1", "favorite d1", "diagnostics 50"}));
    EXPECT_EQ((*call("rebuild_search", request(nullptr)))["data"], "job-rebuild");
}

TEST_F(ModuleApi, GroupTitlesAreChecked) {
    const auto group = [](std::string title, std::size_t ids) {
        return request({{"group_id", "g"},
                        {"title", std::move(title)},
                        {"dictionary_ids", std::vector<std::string>(ids, "d")}});
    };
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "я";
    EXPECT_EQ(call("save_group", group("   ", 0)).error().code, code::invalid_group);
    EXPECT_EQ(call("save_group", group(hundred + "я", 0)).error().code, code::invalid_group);
    EXPECT_EQ(call("save_group", group("x", 10'001)).error().code, code::invalid_group);
    ASSERT_TRUE(call("save_group", group(hundred, 10'000)));
    ASSERT_TRUE(call("save_group", group("  Мои  ", 0)));
    EXPECT_EQ(library->calls.back(), "save_group g Мои");
}

TEST_F(ModuleApi, WritingNeedsAReadyCurrentBuild) {
    const auto fresh = open(ref);
    auto r = module_api_dispatch(*service, fresh.session, "1", "cleanup", request(nullptr));
    EXPECT_EQ(r.error().code, code::module_not_ready);
    EXPECT_TRUE(module_api_dispatch(*service, fresh.session, "1", "list_groups",
                                    request({{"after", nullptr}, {"limit", 1}})));
    // Another build of the module becomes active: the panel may only read.
    auto newer = install(panel_package(trust, ref.id, "1.3.0"));
    activate({{ref.id, newer.module_ref}});
    EXPECT_EQ(call("cleanup", request(nullptr)).error().code, code::module_session_stale);
    EXPECT_TRUE(call("list_groups", request({{"after", nullptr}, {"limit", 1}})));
}

TEST_F(ModuleApi, ArticlesAreLeasedToTheSession) {
    records::ArticleView view;
    view.entry = {"d", "v", "e1"};
    library->articles["e1"] = view;
    const auto entry =
        records::Json{{"dictionary_id", "d"}, {"dictionary_version", "v"}, {"entry_id", "e1"}};
    // A link of an article the session does not hold.
    auto link = request({{"origin", entry}, {"link_id", "l"}});
    EXPECT_EQ(call("resolve_link", link).error().code, code::module_lease_invalid);
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(call("open_entry", request(entry)));
    auto refused = call("open_entry", request(entry));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::module_lease_limit);
    EXPECT_EQ(library->released, std::vector<std::string>{"lease-33"});
    EXPECT_EQ(call("resolve_link", link).error().code, code::entry_not_found);  // reached
    ASSERT_TRUE(call("release_article", request("lease-1")));
    EXPECT_EQ(call("release_article", request("lease-1")).error().code, code::module_lease_invalid);

    // A second opening of the same session while one runs fails at once.
    std::unique_lock held(session()->article_lock);
    EXPECT_EQ(call("open_entry", request(entry)).error().code, code::module_article_busy);
}

TEST_F(ModuleApi, SearchesKeepThePanelsOwnIds) {
    std::promise<void> inside;
    std::promise<void> go;
    auto go_future = go.get_future().share();
    bool first = true;
    library->on_search = [&](const records::SearchRequest& r,
                             const model::CancelToken&) -> Result<records::SearchPage> {
        if (std::exchange(first, false)) {
            inside.set_value();
            go_future.wait();
        }
        records::SearchPage page;
        page.request_id = r.request_id;
        return page;
    };
    const auto search = [](std::string id) {
        return records::Json{
            {"request",
             {{"api_version", 1},
              {"request_id", std::move(id)},
              {"query", "кот"},
              {"mode", "exact"},
              {"scope", {{"type", "all"}}},
              {"limit", 10},
              {"cursor", nullptr},
              {"group_headwords", false},
              {"headword_group", nullptr},
              {"search_assist", {{"morphology", false}, {"typo_suggestions", false}}}}}};
    };
    auto running =
        std::async(std::launch::async, [&] { return call("search_entries", search("mine"), "5"); });
    inside.get_future().wait();
    EXPECT_EQ(call("search_entries", search("mine"), "6").error().code, code::search_busy);
    // Another panel may use the same id at the same time.
    const auto other = open(ref);
    auto theirs =
        module_api_dispatch(*service, other.session, "1", "search_entries", search("mine"));
    ASSERT_TRUE(theirs) << theirs.error().to_text();
    EXPECT_EQ((*theirs)["data"]["request_id"], "mine");
    ASSERT_TRUE(call("cancel_search", request("nobody")));
    go.set_value();
    auto mine = running.get();
    ASSERT_TRUE(mine) << mine.error().to_text();
    EXPECT_EQ((*mine)["data"]["request_id"], "mine");
    // The library saw ids of the host's own making.
    for (const auto& s : library->searches)
        EXPECT_TRUE(base::is_uuid_v4_text(s.request_id)) << s.request_id;
    EXPECT_EQ(static_cast<SearchRequestTable&>(*service->config().searches).size(), 0u);
}

TEST_F(ModuleApi, ImportsStartOnlyFromTheSessionsSelections) {
    const auto start = [](std::string selection) {
        return records::Json{{"request",
                              {{"api_version", 1},
                               {"source_selection_id", std::move(selection)},
                               {"target_dictionary_id", nullptr},
                               {"encoding", "auto"}}}};
    };
    auto r = call("start_import", start("elsewhere"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_selection_invalid);
    EXPECT_EQ(r.error().message, "Выберите источники в этой панели");
    // A selection whose importer is no longer active: refused before the library is asked, and
    // the panel keeps its selection.
    {
        std::lock_guard lock(session()->state_lock);
        session()->prepared["sel"] = "xq.fenowl.import.dsl";
    }
    EXPECT_EQ(call("start_import", start("sel")).error().code, code::capability_unavailable);
    EXPECT_EQ(session()->prepared.size(), 1u);
    EXPECT_TRUE(library->calls.empty());
    ASSERT_TRUE(call("discard_import_source", request("unknown")));
    EXPECT_TRUE(library->discarded.empty());
    ASSERT_TRUE(call("discard_import_source", request("sel")));
    EXPECT_EQ(library->discarded, std::vector<std::string>{"sel"});
}

TEST_F(ModuleApi, AnAnswerOfAClosedSessionIsDropped) {
    library->on_search = [&](const records::SearchRequest& r,
                             const model::CancelToken&) -> Result<records::SearchPage> {
        service->close_ui_session(info.session);
        records::SearchPage page;
        page.request_id = r.request_id;
        return page;
    };
    auto r = call(
        "search_entries",
        records::Json{{"request",
                       {{"api_version", 1},
                        {"request_id", "a"},
                        {"query", "x"},
                        {"mode", "exact"},
                        {"scope", {{"type", "all"}}},
                        {"limit", 1},
                        {"cursor", nullptr},
                        {"group_headwords", false},
                        {"headword_group", nullptr},
                        {"search_assist", {{"morphology", false}, {"typo_suggestions", false}}}}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_session_closed);
}

TEST_F(ModuleApi, ImportFormatsComeTwentyFiveAPage) {
    contracts::ModuleSet active{{ref.id, ref}};
    for (int i = 0; i < 26; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "xq.fenowl.import.f%02d", i);
        PackageBuilder b(trust, id);
        b.manifest.provides = {"import.f" + std::to_string(i)};
        auto e = install(std::move(b));
        active[e.module_ref.id] = e.module_ref;
    }
    activate(active);
    auto first = call("list_import_formats", request({{"after", nullptr}}));
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ((*first)["data"]["items"].size(), 25u);
    EXPECT_EQ((*first)["data"]["next"], "xq.fenowl.import.f24");
    EXPECT_EQ((*first)["data"]["items"][0]["filters"][0]["extensions"][0], "dsl");
    auto second = call("list_import_formats", request({{"after", "xq.fenowl.import.f00"}}));
    EXPECT_EQ((*second)["data"]["items"].size(), 25u);
    EXPECT_TRUE((*second)["data"]["next"].is_null());
}

}  // namespace
}  // namespace wordmere::module_host::testing
