/*
 * Tests the life of a module panel session: it is opened for an installed version, loads its
 * payload, reports ready, saves view state, drains job events and is closed. Closing gives back
 * leases, prepared items, running calls and the asset registration, so several tests end by
 * counting what is left. Session calls also check the package against the current trust document,
 * and a changed document makes the next call check again. Probes use the same sessions:
 * run_ui_probe() blocks while the page takes the request and marks the session ready.
 */
#include "wordmere/module_host/module_service.hpp"

#include <future>
#include <thread>

#include "panel_fixture.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/json/codec.hpp"

namespace wordmere::module_host::testing {
namespace {

using namespace std::chrono_literals;

// The defaults form a state the service accepts, so a test can change one argument to cross one
// limit. Version 2, a query of 32769 characters or a scroll of 10'000'001 is refused.
records::Json view_state(std::string query = "кот", std::uint32_t scroll = 0,
                         std::uint32_t version = 1) {
    return {{"state_version", version},
            {"query", std::move(query)},
            {"mode", "prefix"},
            {"scope", {{"type", "all"}}},
            {"scroll", scroll}};
}

TEST_F(PanelFixture, ASessionRoundTrip) {
    const auto ref = reader();
    auto info = service->open_module_ui(records::OpenUi{ref, false, view_state()});
    ASSERT_TRUE(info) << info.error().to_text();
    EXPECT_TRUE(base::is_uuid_v4_text(info->session));
    // The session id is the first path segment of the asset base, so each session's assets have a
    // prefix of their own.
    EXPECT_EQ(info->asset_base,
              "http://" + service->assets().address() + "/" + info->session + "/");
    EXPECT_EQ(info->sdk_major, 1u);
    EXPECT_EQ(info->module_ref, ref);
    // The permissions come from the installed manifest; the request to open carries none.
    EXPECT_EQ(info->permissions, panel_package(trust).manifest.permissions);
    EXPECT_FALSE(info->read_only);
    EXPECT_EQ(info->resource_origin, "http://127.0.0.1:4555");
    EXPECT_EQ(info->state["query"], "кот");

    auto payload = service->load_ui_payload(info->session);
    ASSERT_TRUE(payload) << payload.error().to_text();
    EXPECT_EQ(payload->javascript, "(function(){})();");
    EXPECT_EQ(payload->css, "body{color:red}");

    // "1.2" is not the version text of 1.2.0.
    auto wrong = service->mark_ui_session_ready({info->session, ref.id, "1.2", nullptr});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, code::module_identity_mismatch);
    // The refused report must leave the state given at opening in place.
    EXPECT_EQ(service->get_session_view_state(info->session).value()["query"], "кот");
    // A ready report may carry a newer state, which replaces the stored one.
    ASSERT_TRUE(
        service->mark_ui_session_ready({info->session, ref.id, "1.2.0", view_state("пёс")}));
    EXPECT_EQ(service->get_session_view_state(info->session).value()["query"], "пёс");

    // A member the panel added is dropped; null is stored as null.
    auto extra = view_state("x");
    extra["mine"] = 1;
    ASSERT_TRUE(service->save_session_view_state(info->session, extra));
    EXPECT_FALSE(service->get_session_view_state(info->session).value().contains("mine"));
    ASSERT_TRUE(service->save_session_view_state(info->session, nullptr));
    EXPECT_TRUE(service->get_session_view_state(info->session).value().is_null());
}

TEST_F(PanelFixture, ABadStateIsRefusedAndTheStoredOneKept) {
    const auto info = open(reader());
    ASSERT_TRUE(service->save_session_view_state(info.session, view_state("kept")));
    struct Case {
        const char* name;
        records::Json state;
        std::string_view code;
    };
    const Case cases[] = {
        {"version 2", view_state("a", 0, 2), code::module_state_incompatible},
        {"long query", view_state(std::string(32769, 'q')), code::module_state_incompatible},
        {"far scroll", view_state("a", 10'000'001), code::module_state_incompatible},
        {"not a state", records::Json{{"query", 5}}, code::invalid_data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = service->save_session_view_state(info.session, c.state);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().code, c.code);
    }
    // None of the four refused saves may have touched the stored state.
    EXPECT_EQ(service->get_session_view_state(info.session).value()["query"], "kept");
    // The exact limits pass: 32768 and 10'000'000 are each one step below the refused values.
    EXPECT_TRUE(service->save_session_view_state(info.session,
                                                 view_state(std::string(32768, 'q'), 10'000'000)));
    // A refused initial state opens nothing and leaves no registration.
    auto refused =
        service->open_module_ui(records::OpenUi{info.module_ref, false, view_state("a", 0, 2)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::module_state_incompatible);
    // The one registration belongs to the session opened at the start of the test.
    EXPECT_EQ(service->assets().registration_count(), 1u);
}

TEST_F(PanelFixture, AVersionThatIsNotInstalledOpensNothing) {
    auto ref = reader();
    // The id and version are those of an installed package, but the archive hash differs: a
    // version counts as installed only when the hash matches as well.
    ref.archive_sha256 = std::string(64, 'f');
    auto refused = service->open_module_ui(records::OpenUi{ref, false, nullptr});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::module_version_unavailable);
    EXPECT_EQ(service->assets().registration_count(), 0u);
}

TEST_F(PanelFixture, SixteenSessionsAndTheSeventeenthWaits) {
    const auto ref = reader();
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i)
        ids.push_back(open(ref).session);
    auto refused = service->open_module_ui(records::OpenUi{ref, false, nullptr});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::module_session_limit);
    // Closing one session frees its place at once. The limit is on sessions open now, not on
    // sessions opened so far: the open that follows is the seventeenth to succeed.
    service->close_ui_session(ids.front());
    EXPECT_TRUE(service->open_module_ui(records::OpenUi{ref, false, nullptr}));
}

TEST_F(PanelFixture, CloseReleasesEverythingOnceAndTheSessionIsGone) {
    const auto info = open(reader());
    // Keeps the session object itself, so that its cancel token can still be read after the
    // service has let go of the id.
    auto session = service->find_open_session(info.session).value();
    {
        // state_lock guards the maps that the test fills by hand. The scope ends before the close
        // below, which runs on this same thread and empties the same session.
        std::lock_guard lock(session->state_lock);
        for (const char* lease : {"l1", "l2", "l3"})
            session->leases[lease] = records::EntryRef{"d", "v", lease};
        session->prepared["s1"] = "m";
        session->prepared["s2"] = "m";
    }
    model::CancelToken call;
    {
        std::lock_guard lock(session->state_lock);
        // The test keeps its own token beside the one in the entry. A cancel made through the
        // entry shows up here, even once the session is closed.
        session->calls.emplace("7", CallInFlight{"r", call});
    }
    service->close_ui_session(info.session);
    EXPECT_TRUE(call.is_cancelled());
    EXPECT_TRUE(session->cancel.is_cancelled());
    // The vectors compare order as well as content: leases are released and prepared items
    // discarded by their keys, in ascending order.
    EXPECT_EQ(library->released, (std::vector<std::string>{"l1", "l2", "l3"}));
    EXPECT_EQ(library->discarded, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(service->assets().registration_count(), 0u);
    EXPECT_EQ(service->load_ui_payload(info.session).error().code, code::module_session_closed);

    // A second close finds nothing to release and changes nothing.
    service->close_ui_session(info.session);
    service->close_ui_session("never-opened");
    // Two discards, as after the first close, so nothing was given back twice.
    EXPECT_EQ(library->discarded.size(), 2u);
    EXPECT_EQ(service->list_session_events(info.session).error().code, code::module_session_closed);
    service->cancel_session_call(info.session, "7");  // ignored
    EXPECT_EQ(library->released.size(), 3u);
}

TEST_F(PanelFixture, EventsAreDrainedSixtyFourAtATime) {
    const auto info = open(reader());
    // Nothing drains while these are published, so events 65 to 70 find the subscription full. The
    // oldest 64 are kept, not the newest.
    for (std::uint64_t i = 1; i <= 70; ++i) {
        records::JobSnapshot s;
        s.job_id = "job";
        s.sequence = i;
        library->publish(s);
    }
    auto first = service->list_session_events(info.session);
    ASSERT_TRUE(first) << first.error().to_text();
    // The subscription holds 64; what did not fit was never queued.
    ASSERT_EQ(first->size(), 64u);
    EXPECT_EQ(first->front().sequence, 1u);
    EXPECT_EQ(first->back().sequence, 64u);
    EXPECT_TRUE(service->list_session_events(info.session).value().empty());
}

TEST_F(PanelFixture, EventsAndReleaseNeedTheirPermissions) {
    auto b = panel_package(trust);
    // Leaves the package this one permission, so the event calls and the lease call below all lack
    // theirs.
    b.manifest.permissions = {"library.read"};
    const auto info = open(reader(std::move(b)));
    EXPECT_EQ(service->list_session_events(info.session).error().code,
              code::module_permission_denied);
    auto at_once = service->list_session_events_at_once(info.session);
    // The outer optional says whether the call was answered without waiting, the inner result what
    // the answer was. A refusal for a missing permission is an answer too.
    ASSERT_TRUE(at_once.has_value());
    ASSERT_FALSE(*at_once);
    EXPECT_EQ(at_once->error().code, code::module_permission_denied);
    // The session does not hold l1 either. The permission is checked first, or the code would be
    // module_lease_invalid.
    EXPECT_EQ(service->release_session_lease(info.session, "l1").error().code,
              code::module_permission_denied);
}

TEST_F(PanelFixture, OnlyTheSessionsOwnLeaseIsReleased) {
    const auto ref = reader();
    const auto a = open(ref);
    const auto b = open(ref);
    {
        auto s = service->find_open_session(a.session).value();
        std::lock_guard lock(s->state_lock);
        s->leases["la"] = records::EntryRef{"d", "v", "e"};
    }
    // Both sessions show the same module version, so the lease has to be looked up in the session
    // and not by module. The refusal must come without a call to the library.
    auto other = service->release_session_lease(b.session, "la");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, code::module_lease_invalid);
    EXPECT_TRUE(library->released.empty());
    ASSERT_TRUE(service->release_session_lease(a.session, "la"));
    EXPECT_EQ(library->released, (std::vector<std::string>{"la"}));
    // The first release took the lease out of the session, so a repeat is refused and not released
    // twice.
    EXPECT_EQ(service->release_session_lease(a.session, "la").error().code,
              code::module_lease_invalid);
}

TEST_F(PanelFixture, ARevokedPackageLosesItsSessionAtTheNextCall) {
    const auto ref = reader();
    const auto info = open(ref);
    {
        // The scope gives the trust state back before the next session call, which has to check
        // the package against it. The new document keeps the author's key and lists this archive's
        // hash, so the hash alone is the reason for the refusal.
        auto state = manager->lock_trust_state();
        const auto doc = modules::testing::trust_document(
            2, {{"author", trust.author.public_base64()}}, {}, {ref.archive_sha256});
        const auto sig = trust.root.sign(contracts::kTrustDomain, doc);
        ASSERT_TRUE(modules::verify_trust_document(*state, doc, sig));
    }
    // The call that finds the revocation returns it and closes the session, so the call after it
    // sees only a closed session.
    auto refused = service->get_session_view_state(info.session);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::module_artifact_revoked);
    EXPECT_EQ(service->get_session_view_state(info.session).error().code,
              code::module_session_closed);
    EXPECT_EQ(service->assets().registration_count(), 0u);
}

// Settled: open, and checked at the current trust revision, so that its next call verifies and
// closes nothing. A new trust document unsettles it until a call has checked it again.
TEST_F(PanelFixture, ASessionIsSettledOnlyWhileItsTrustCheckIsCurrent) {
    const auto ref = reader();
    const auto info = open(ref);
    EXPECT_TRUE(service->session_settled(info.session));
    EXPECT_FALSE(service->session_settled("no-such-session"));
    {
        auto state = manager->lock_trust_state();
        // This document revokes nothing: its arrival alone makes the earlier check out of date.
        const auto doc =
            modules::testing::trust_document(2, {{"author", trust.author.public_base64()}}, {}, {});
        const auto sig = trust.root.sign(contracts::kTrustDomain, doc);
        ASSERT_TRUE(modules::verify_trust_document(*state, doc, sig));
    }
    EXPECT_FALSE(service->session_settled(info.session));
    // An ordinary call checks the package again, which settles the session without reopening it.
    ASSERT_TRUE(service->list_session_events(info.session));
    EXPECT_TRUE(service->session_settled(info.session));
    service->close_ui_session(info.session);
    EXPECT_FALSE(service->session_settled(info.session));
}

// Where nothing may wait it answers as the usual road would, or leaves the call to that road:
// while the trust state is held, while the session must be checked again, for a closed one.
TEST_F(PanelFixture, EventsAtOnceAnswerAsTheRoadOrNotAtAll) {
    const auto info = open(reader());
    records::JobSnapshot s;
    s.job_id = "job";
    s.sequence = 1;
    library->publish(s);
    {
        // Held by this same thread, so waiting for the lock would hang the test. The call must
        // give up with no value and leave the event queued, because the next call still has to
        // return it.
        const auto held = manager->lock_trust_state();
        EXPECT_FALSE(service->list_session_events_at_once(info.session).has_value());
    }
    auto taken = service->list_session_events_at_once(info.session);
    ASSERT_TRUE(taken.has_value());
    ASSERT_TRUE(*taken) << taken->error().to_text();
    ASSERT_EQ((*taken)->size(), 1u);
    EXPECT_EQ((*taken)->front().sequence, 1u);
    // Empty but present: having no events is an answer, unlike a missing value.
    EXPECT_TRUE(service->list_session_events_at_once(info.session).value().value().empty());

    {
        auto state = manager->lock_trust_state();
        const auto doc =
            modules::testing::trust_document(2, {{"author", trust.author.public_base64()}}, {}, {});
        const auto sig = trust.root.sign(contracts::kTrustDomain, doc);
        ASSERT_TRUE(modules::verify_trust_document(*state, doc, sig));
    }
    // The trust document has changed, so the call steps aside until list_session_events() has done
    // the check; after that it answers again.
    EXPECT_FALSE(service->list_session_events_at_once(info.session).has_value());
    ASSERT_TRUE(service->list_session_events(info.session));  // checked again
    EXPECT_TRUE(service->list_session_events_at_once(info.session).has_value());

    service->close_ui_session(info.session);
    EXPECT_FALSE(service->list_session_events_at_once(info.session).has_value());
    EXPECT_FALSE(service->list_session_events_at_once("no-such-session").has_value());
}

TEST_F(PanelFixture, ProbeRequestsComeEightAtATimeWithoutClosedOnes) {
    const auto e = install(panel_package(trust));
    const auto folder = manager->store().version_path(e.module_ref).value();
    std::vector<std::future<Result<ProbeResult>>> probes;
    // Each probe blocks until its session reports, is closed or times out, so each needs a thread
    // of its own. With a deferred launch none would start before get(), and the wait below would
    // not end.
    for (int i = 0; i < 10; ++i) {
        probes.push_back(std::async(std::launch::async, [&] {
            return service->run_ui_probe(e.manifest, e.module_ref, folder);
        }));
    }
    // All ten must be queued before the first take, or the batch could hold fewer than eight.
    while (service->queued_probes() < 10)
        std::this_thread::sleep_for(1ms);
    const auto first = service->take_probe_requests();
    ASSERT_EQ(first.size(), 8u);
    for (const auto& info : first)
        EXPECT_TRUE(info.read_only);
    for (const auto& info : first) {
        // Reporting the id and version that the probe was opened for ends it with success.
        ASSERT_TRUE(service->mark_ui_session_ready(
            {info.session, info.module_ref.id, info.module_ref.version.to_string(), nullptr}));
    }
    // One of the two left is closed before the page collects them.
    std::set<std::string> taken;
    for (const auto& info : first)
        taken.insert(info.session);
    std::string closed_early;
    // Picks one of the two sessions that were not in the first batch. Filtering by id works
    // whether or not the sessions of that batch are already gone from the list.
    for (const auto& id : service->session_ids())
        if (!taken.contains(id)) closed_early = id;
    service->close_ui_session(closed_early);
    auto rest = service->take_probe_requests();
    // The closed session is left out and not handed to the page: 10 - 8 - 1 = 1.
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_NE(rest.front().session, closed_early);
    ASSERT_TRUE(
        service->mark_ui_session_ready({rest.back().session, rest.back().module_ref.id,
                                        rest.back().module_ref.version.to_string(), nullptr}));
    EXPECT_TRUE(service->take_probe_requests().empty());
    // The eight of the first batch and the one left over succeed; the closed one returns its error
    // to the thread that waits for it. get() waits for each probe, so the final counts are read
    // after all ten have returned.
    int succeeded = 0, closed = 0;
    for (auto& p : probes) {
        auto r = p.get();
        if (r) {
            ++succeeded;
            EXPECT_EQ(r->module_ref, e.module_ref);
            EXPECT_EQ(r->provides, std::vector<std::string>{"panel.reader"});
        } else {
            ++closed;
            EXPECT_EQ(r.error().code, code::module_session_closed);
        }
    }
    EXPECT_EQ(succeeded, 9);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(service->open_session_count(), 0u);
    EXPECT_EQ(service->assets().registration_count(), 0u);
}

TEST_F(PanelFixture, AProbeThatNeverReportsTimesOutAndLeavesNothing) {
    // Replaces the fixture's service with one that gives up after 200 ms, so the probe can run on
    // this thread and return by itself.
    service = make_service(200ms);
    const auto e = install(panel_package(trust));
    auto r = service->run_ui_probe(e.manifest, e.module_ref,
                                   manager->store().version_path(e.module_ref).value());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_ui_probe_timeout);
    EXPECT_EQ(service->open_session_count(), 0u);
    EXPECT_EQ(service->assets().registration_count(), 0u);
    // The page did not collect the request, so the timeout must take it out of the queue too, or
    // the page would be handed a session that is gone.
    EXPECT_TRUE(service->take_probe_requests().empty());
}

TEST_F(PanelFixture, TheEmptySlotAnswersUnconfigured) {
    ModuleUiState empty;
    EXPECT_EQ(empty.service().error().code, code::module_runtime_unconfigured);
    ModuleUiState full(service);
    EXPECT_TRUE(full.service());
    // The slot can be emptied again; callers then get an error with this text instead of a
    // service.
    full.release_service();
    EXPECT_EQ(full.service().error().message, "Для модулей не настроено доверие сборки");
}

}  // namespace
}  // namespace wordmere::module_host::testing
