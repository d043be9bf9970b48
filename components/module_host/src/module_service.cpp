/*
 * Holds the table of open module panels and carries a panel from opening to close. Opening reads
 * the module's metadata, registers its assets and verifies the signature; the asset token then
 * serves as the session id. Calls that need a current session look it up by that id and verify it
 * again once the manager's trust revision has moved; permission checks build on that. Probes are
 * read-only sessions queued for a page to mount, with a channel that carries the page's ready
 * report. Closing drains the session's calls, leases, selections, waiter and assets.
 */
#include "wordmere/module_host/module_service.hpp"

#include <algorithm>

#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/module_host/permissions.hpp"
#include "wordmere/modules/host_checks.hpp"

namespace wordmere::module_host {

namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using model::AppError;

std::unexpected<AppError> session_closed() {
    return std::unexpected(module_ui_error(code::module_session_closed));
}

}  // namespace

ModuleService::ModuleService(ModuleServiceConfig config) : config_(std::move(config)) {}

// Works from a copy of the ids: close_ui_session takes table_lock_ and erases from the table, so
// walking the live map here would break the iterator or block on the lock.
ModuleService::~ModuleService() {
    for (const auto& id : session_ids())
        close_ui_session(id);
}

std::size_t ModuleService::open_session_count() const {
    std::lock_guard lock(table_lock_);
    return sessions_.size();
}

std::vector<std::string> ModuleService::session_ids() const {
    std::vector<std::string> ids;
    std::lock_guard lock(table_lock_);
    for (const auto& [id, session] : sessions_)
        ids.push_back(id);
    return ids;
}

std::size_t ModuleService::queued_probes() {
    std::lock_guard lock(probe_lock_);
    return probe_queue_.size();
}

// Keeps the raw bytes beside the parsed manifest, because the manager verifies the bytes and the
// session needs them again for later checks. The signature is not checked here; open_ui_session
// does that.
Result<ModuleService::Opened> ModuleService::read_metadata(const fs::path& folder) {
    auto json = modules::read_module_file_limited(folder / "module.json", kMaxModuleJsonBytes);
    if (!json) return std::unexpected(std::move(json.error()));
    auto sig = modules::read_module_file_limited(folder / "module.sig", kMaxModuleSigBytes);
    if (!sig) return std::unexpected(std::move(sig.error()));
    auto manifest = contracts::ModuleManifestV1::from_module_json(*json);
    if (!manifest) return std::unexpected(AppError::invalid_data());
    return Opened{std::move(*json), std::move(*sig), std::move(*manifest)};
}

// The grant must come before the session because its token becomes the session id. A failure
// before the grant has nothing to undo; after it, open_ui_session withdraws the grant on refusal.
Result<records::UiSessionInfo> ModuleService::open_module_ui(const records::OpenUi& request) {
    auto installed = config_.manager->find_installed_version(request.module_ref);
    if (!installed) return std::unexpected(std::move(installed.error()));
    const fs::path folder = installed->value.folder;
    auto metadata = read_metadata(folder);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    auto grant = config_.assets->register_module_ui_assets(
        request.module_ref, folder, metadata->manifest, config_.resource_base);
    if (!grant) return std::unexpected(std::move(grant.error()));
    auto session = open_ui_session(*grant, request.module_ref, std::move(*metadata),
                                   request.read_only, request.state);
    if (!session) return std::unexpected(std::move(session.error()));
    return (*session)->info;
}

Result<std::shared_ptr<UiSession>> ModuleService::open_ui_session(const AssetGrant& grant,
                                                                  const contracts::ModuleRef& ref,
                                                                  Opened metadata, bool read_only,
                                                                  const records::Json& state) {
    auto made = [&]() -> Result<std::shared_ptr<UiSession>> {
        auto checked = records::module_service::check_panel_state(state);
        if (!checked) return std::unexpected(std::move(checked.error()));
        auto revision =
            config_.manager->verify_module_metadata(ref, metadata.module_json, metadata.module_sig);
        if (!revision) return std::unexpected(std::move(revision.error()));
        auto origin = loopback_origin(config_.resource_base);
        if (!origin) return std::unexpected(std::move(origin.error()));

        auto session = std::make_shared<UiSession>();
        session->events = config_.library->subscribe_events();
        session->info.session = grant.token;
        session->info.asset_base = grant.asset_base;
        session->info.sdk_major = 1;
        session->info.module_ref = ref;
        session->info.permissions = metadata.manifest.permissions;
        session->info.read_only = read_only;
        session->info.resource_origin = std::move(*origin);
        // Copied here and moved on the next line; in the other order info.state would get a
        // moved-from value.
        session->info.state = *checked;
        session->view_state = std::move(*checked);
        session->module_json = std::move(metadata.module_json);
        session->module_sig = std::move(metadata.module_sig);
        session->trust_revision.store(*revision);
        // The session enters the table last, fully filled in, so a lookup from another thread
        // cannot meet a half-built one.
        std::lock_guard lock(table_lock_);
        sessions_[grant.token] = session;
        return session;
    }();
    // No half-open session: a refusal leaves no registration behind.
    if (!made) config_.assets->unregister_ui_assets(grant.token);
    return made;
}

// The shared pointer keeps the session alive through a close that runs meanwhile; a holder can
// tell by is_closed(). Trust is not checked here, which is what get_current_ui_session adds.
Result<std::shared_ptr<UiSession>> ModuleService::find_open_session(std::string_view id) {
    std::lock_guard lock(table_lock_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second->is_closed()) return session_closed();
    return it->second;
}

// Equal revisions return the session without a new signature check. With 7 stored and 8 current,
// the saved bytes are verified again: success stores the revision that check returned, failure
// closes the session and returns the verifier's error.
Result<std::shared_ptr<UiSession>> ModuleService::get_current_ui_session(std::string_view id) {
    auto session = find_open_session(id);
    if (!session) return session;
    const std::uint64_t now = config_.manager->current_trust_revision();
    auto& s = **session;
    if (now == s.trust_revision.load()) return session;
    auto verified =
        config_.manager->verify_module_metadata(s.info.module_ref, s.module_json, s.module_sig);
    if (!verified) {
        // A revoked package or a signer no longer trusted loses its panel at the next call.
        close_ui_session(id);
        return std::unexpected(std::move(verified.error()));
    }
    s.trust_revision.store(*verified);
    return session;
}

// Trust is checked before permission, so a session that fails verification is closed whatever the
// method. The subject points into the session, which the shared pointer keeps alive during the
// check.
Result<std::shared_ptr<UiSession>> ModuleService::module_permission_check(std::string_view id,
                                                                          std::string_view method) {
    auto session = get_current_ui_session(id);
    if (!session) return session;
    const auto& s = **session;
    PermissionSubject subject{s.info.read_only, s.ready.load(), &s.info.permissions,
                              &s.info.module_ref};
    auto ok = check_method_permission(subject, method, [&] {
        return config_.manager->read_active_set_json(s.info.module_ref.id);
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return session;
}

Result<ModuleUiPayload> ModuleService::load_ui_payload(std::string_view id) {
    auto session = get_current_ui_session(id);
    if (!session) return std::unexpected(std::move(session.error()));
    return config_.assets->load_ui_asset((*session)->info.session);
}

// The report must name the session's own module id and version. A mismatch or a refused state
// returns before the view state, the ready flag or the waiter is touched.
Result<void> ModuleService::mark_ui_session_ready(const records::Ready& ready) {
    auto session = get_current_ui_session(ready.session);
    if (!session) return std::unexpected(std::move(session.error()));
    auto& s = **session;
    if (ready.module_id != s.info.module_ref.id ||
        ready.version != s.info.module_ref.version.to_string()) {
        return std::unexpected(module_ui_error(code::module_identity_mismatch));
    }
    auto checked = records::module_service::check_panel_state(ready.state);
    if (!checked) return std::unexpected(std::move(checked.error()));
    {
        std::lock_guard lock(s.state_lock);
        s.view_state = std::move(*checked);
    }
    s.ready.store(true, std::memory_order_release);
    std::optional<base::Sender<Result<void>>> waiter;
    {
        std::lock_guard lock(s.waiter_lock);
        // Taken out under the lock so that a probe is answered once: a second report or a later
        // close finds nullopt. The send result is ignored, since the prober may have stopped
        // waiting.
        waiter = std::exchange(s.ready_waiter, std::nullopt);
    }
    if (waiter) (void)waiter->try_send(Result<void>{});
    return {};
}

Result<void> ModuleService::save_session_view_state(std::string_view id,
                                                    const records::Json& state) {
    auto session = get_current_ui_session(id);
    if (!session) return std::unexpected(std::move(session.error()));
    auto checked = records::module_service::check_panel_state(state);
    if (!checked) return std::unexpected(std::move(checked.error()));
    std::lock_guard lock((*session)->state_lock);
    (*session)->view_state = std::move(*checked);
    return {};
}

Result<records::Json> ModuleService::get_session_view_state(std::string_view id) {
    auto session = get_current_ui_session(id);
    if (!session) return std::unexpected(std::move(session.error()));
    std::lock_guard lock((*session)->state_lock);
    return (*session)->view_state;
}

// True when get_current_ui_session would return the session without a new signature check. Unlike
// that method, it verifies and closes nothing.
bool ModuleService::session_settled(std::string_view id) {
    auto session = find_open_session(id);
    if (!session) return false;
    return (*session)->trust_revision.load() == config_.manager->current_trust_revision();
}

namespace {

// What is queued for the session, at most kMaxEventsPerTake; `events_lock` held by the caller.
std::vector<records::JobEvent> take_queued_events(UiSession& session) {
    std::vector<records::JobEvent> events;
    // Ends at the limit or when nothing is waiting; events beyond the limit stay queued for the
    // next take.
    while (events.size() < kMaxEventsPerTake) {
        auto next = session.events.try_recv();
        if (!next) break;
        events.push_back(records::JobEvent::from_snapshot(*next));
    }
    return events;
}

}  // namespace

Result<std::vector<records::JobEvent>> ModuleService::list_session_events(std::string_view id) {
    auto session = module_permission_check(id, "list_jobs");
    if (!session) return std::unexpected(std::move(session.error()));
    std::lock_guard lock((*session)->events_lock);
    return take_queued_events(**session);
}

// Gives the answer of list_session_events if it can be had without waiting for the manager or
// another reader of the events, else nullopt, which sends the caller to that method. It gives up
// when the trust revision is busy or has moved, when the registry is needed, or when events_lock
// is taken. A refusal that needed no registry is a final answer.
std::optional<Result<std::vector<records::JobEvent>>> ModuleService::list_session_events_at_once(
    std::string_view id) {
    auto session = find_open_session(id);
    if (!session) return std::nullopt;  // the usual road answers it
    auto& s = **session;
    const auto now = config_.manager->current_trust_revision_if_free();
    if (!now || *now != s.trust_revision.load()) return std::nullopt;
    bool asks_registry = false;
    const PermissionSubject subject{s.info.read_only, s.ready.load(), &s.info.permissions,
                                    &s.info.module_ref};
    auto ok = check_method_permission(
        subject, "list_jobs", [&]() -> Result<std::optional<contracts::ModuleRef>> {
            asks_registry = true;  // a read of the registry waits for its lock
            return std::nullopt;
        });
    // Tested before `ok`: once the callback has run, the result rests on its placeholder answer
    // and means nothing.
    if (asks_registry) return std::nullopt;
    if (!ok) return std::unexpected(std::move(ok.error()));
    const std::unique_lock lock(s.events_lock, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return take_queued_events(s);
}

// The lease leaves the session before the library releases it, so of two calls with the same lease
// the second gets module_lease_invalid, and a later close does not release it again.
Result<void> ModuleService::release_session_lease(std::string_view id, std::string_view lease) {
    auto session = module_permission_check(id, "release_article");
    if (!session) return std::unexpected(std::move(session.error()));
    {
        std::lock_guard lock((*session)->state_lock);
        auto it = (*session)->leases.find(std::string(lease));
        if (it == (*session)->leases.end()) {
            return std::unexpected(module_ui_error(code::module_lease_invalid));
        }
        (*session)->leases.erase(it);
    }
    config_.library->release_article(std::string(lease));
    return {};
}

// An unknown or closed session is passed over silently. One call id may cover several entries,
// hence the range; cancelling leaves the entries in place.
void ModuleService::cancel_session_call(std::string_view id, std::string_view call_id) {
    auto session = find_open_session(id);
    if (!session) return;
    std::lock_guard lock((*session)->state_lock);
    auto [first, last] = (*session)->calls.equal_range(std::string(call_id));
    for (auto it = first; it != last; ++it)
        it->second.token.cancel();
}

// Erasing under table_lock_ decides who closes: of two concurrent callers, the second finds no
// entry and returns. The teardown runs after the lock is dropped, so it does not hold up other
// sessions.
void ModuleService::close_ui_session(std::string_view id) {
    std::shared_ptr<UiSession> session;
    {
        std::lock_guard lock(table_lock_);
        auto it = sessions_.find(id);
        if (it == sessions_.end()) return;
        session = std::move(it->second);
        sessions_.erase(it);
    }
    close_session(session);
}

// The closed flag goes up before state_lock is taken. Code that holds the lock and still reads the
// session as open finishes first, and the maps are drained as it left them.
void ModuleService::close_session(const std::shared_ptr<UiSession>& session) {
    session->closed.store(true, std::memory_order_release);
    session->cancel.cancel();
    session->import.close();
    std::map<std::string, records::EntryRef> leases;
    std::map<std::string, std::string> prepared;
    {
        std::lock_guard lock(session->state_lock);
        for (auto& [call_id, call] : session->calls)
            call.token.cancel();
        session->calls.clear();
        // Moved out under the lock and released after it, so the library is not called while
        // state_lock is held.
        leases = std::exchange(session->leases, {});
        prepared = std::exchange(session->prepared, {});
    }
    for (const auto& [lease, entry] : leases)
        config_.library->release_article(lease);
    for (const auto& [selection, module_id] : prepared)
        config_.library->discard_source_selection(selection);
    std::optional<base::Sender<Result<void>>> waiter;
    {
        std::lock_guard lock(session->waiter_lock);
        waiter = std::exchange(session->ready_waiter, std::nullopt);
    }
    if (waiter) (void)waiter->try_send(session_closed());
    config_.assets->unregister_ui_assets(session->info.session);
}

Result<void> ModuleService::set_pending_source_choice(UiSession& session,
                                                      sources::WorkingSelection choice) {
    return session.import.store_pending_selection(std::move(choice));
}

// Entries whose session has closed are dropped and do not count towards the limit. With a limit of
// 2 and a queue of A (closed), B, C, D, the result is B and C, and D stays queued.
std::vector<records::UiSessionInfo> ModuleService::take_probe_requests() {
    std::vector<records::UiSessionInfo> out;
    // Held while find_open_session takes table_lock_; code that needs both locks must keep this
    // order, or two threads could block each other.
    std::lock_guard queue_lock(probe_lock_);
    while (!probe_queue_.empty() && out.size() < kMaxProbeTake) {
        auto info = std::move(probe_queue_.front());
        probe_queue_.pop_front();
        if (find_open_session(info.session)) out.push_back(std::move(info));
    }
    return out;
}

// The session is read-only with a null state, and its permissions come from the manifest in
// `folder`; the `manifest` argument supplies just the capabilities for the result. The caller must
// close the returned session, as run_ui_probe does.
Result<ModuleService::UiProbe> ModuleService::start_ui_probe(
    const contracts::ModuleManifestV1& manifest, const contracts::ModuleRef& ref,
    const fs::path& folder) {
    auto metadata = read_metadata(folder);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    auto grant = config_.assets->register_probe_ui_assets(ref, folder, metadata->manifest,
                                                          config_.resource_base);
    if (!grant) return std::unexpected(std::move(grant.error()));
    auto session = open_ui_session(*grant, ref, std::move(*metadata), true, nullptr);
    if (!session) return std::unexpected(std::move(session.error()));

    auto [sender, receiver] = base::make_channel<Result<void>>(1);
    {
        // The waiter must be in place before the session is queued: a page could take it and
        // report ready at once, and a report that finds no waiter would leave the probe to time
        // out.
        std::lock_guard lock((*session)->waiter_lock);
        (*session)->ready_waiter = std::move(sender);
    }
    bool ended = false;
    {
        std::lock_guard lock(probe_lock_);
        // Read under the lock that end_ui_probes holds to set it, so relaxed order is enough and
        // nothing joins the queue after it was cleared.
        ended = probes_ended_.load(std::memory_order_relaxed);
        if (!ended) probe_queue_.push_back((*session)->info);
    }
    if (ended) {
        // No page will mount it: the receiver reads "closed" at once.
        std::lock_guard lock((*session)->waiter_lock);
        (*session)->ready_waiter.reset();
    }
    return UiProbe{grant->token, std::move(receiver), ref, manifest.provides};
}

// Destroying a sender lets its receiver read "closed", so waiting probes end before their timeout.
// The flag is not lowered here, so later probes end at once too. The sessions stay open until
// their own callers close them.
void ModuleService::end_ui_probes() {
    {
        std::lock_guard lock(probe_lock_);
        probes_ended_.store(true, std::memory_order_release);
        probe_queue_.clear();
    }
    // A probe started before the flag has its waiter in its session by now (it is set before the
    // queue is looked at); one started after drops its own.
    std::vector<std::shared_ptr<UiSession>> sessions;
    {
        std::lock_guard lock(table_lock_);
        for (const auto& [id, session] : sessions_)
            sessions.push_back(session);
    }
    for (const auto& session : sessions) {
        std::lock_guard lock(session->waiter_lock);
        session->ready_waiter.reset();
    }
}

// Blocks the calling thread for up to probe_wait. The result has two layers: the outer says
// whether a message arrived, the inner is what the message said.
Result<ProbeResult> ModuleService::run_ui_probe(const contracts::ModuleManifestV1& manifest,
                                                const contracts::ModuleRef& ref,
                                                const fs::path& folder) {
    auto probe = start_ui_probe(manifest, ref, folder);
    if (!probe) return std::unexpected(std::move(probe.error()));
    auto outcome = probe->ready.recv_for(config_.probe_wait);
    // The probe session never outlives the probe, whatever the outcome.
    close_ui_session(probe->session);
    if (!outcome) {
        return std::unexpected(module_ui_error(outcome.error() == base::RecvError::timed_out
                                                   ? code::module_ui_probe_timeout
                                                   : code::module_ui_probe_closed));
    }
    // A message came but carries an error, as when close_session answers the waiter during the
    // wait.
    if (!*outcome) return std::unexpected(std::move(outcome->error()));
    return ProbeResult{std::move(probe->module_ref), std::move(probe->provides)};
}

Result<std::optional<contracts::ModuleRef>> find_panel_module(ModuleService& service,
                                                              std::string_view capability) {
    auto snapshot = service.manager().read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    for (const auto& [id, ref] : snapshot->active) {
        for (const auto& e : snapshot->versions) {
            if (e.module_ref == ref &&
                std::ranges::find(e.manifest.provides, capability) != e.manifest.provides.end()) {
                return ref;
            }
        }
    }
    return std::nullopt;
}

ModuleUiState::ModuleUiState(std::shared_ptr<ModuleService> service)
    : service_(std::move(service)) {}

// The caller gets its own shared pointer, so release_service cannot destroy the service during the
// call. After a release the answer is the same error as for a service that was not configured.
Result<std::shared_ptr<ModuleService>> ModuleUiState::service() const {
    std::shared_ptr<ModuleService> copy;
    {
        std::lock_guard lock(lock_);
        copy = service_;
    }
    if (!copy) {
        return model::fail(code::module_runtime_unconfigured,
                           "Для модулей не настроено доверие сборки");
    }
    return copy;
}

bool ModuleUiState::empty() const {
    std::lock_guard lock(lock_);
    return service_ == nullptr;
}

// `taken` is declared outside the locked block, so if this was the last reference, the destructor,
// which closes the open sessions, runs after lock_ is dropped.
void ModuleUiState::release_service() {
    std::shared_ptr<ModuleService> taken;
    {
        std::lock_guard lock(lock_);
        taken = std::move(service_);
    }
}

}  // namespace wordmere::module_host
