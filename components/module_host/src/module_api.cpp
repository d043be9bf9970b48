#include "wordmere/module_host/module_api.hpp"

#include <algorithm>

#include "wordmere/base/random.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/library/group_rule.hpp"
#include "wordmere/model/codes/commands.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/module_host/panel_imports.hpp"
#include "wordmere/module_host/permissions.hpp"
#include "wordmere/records/dispatch.hpp"
#include "wordmere/search/morphology.hpp"

namespace wordmere::module_host {

namespace {

namespace code = model::code;
using records::BodyAnswer;
using records::RequestData;

std::string cut_chars(std::string text, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < limit && at < text.size(); ++n)
        base::next_code_point(text, at);
    text.resize(at);
    return text;
}

template <typename T>
Result<BodyAnswer> answer(Result<T> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return BodyAnswer{records::AnswerData(std::move(*value)), 0.0};
}

Result<BodyAnswer> done(Result<void> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return BodyAnswer{records::AnswerData(std::monostate{}), 0.0};
}

template <typename T>
Result<BodyAnswer> measured(Result<records::ApiResponse<T>> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return BodyAnswer{records::AnswerData(std::move(value->data)), value->t_service_ms};
}

class Dispatch final : public records::ModuleApiServices {
  public:
    Dispatch(ModuleService& service, std::string_view session, std::string_view call_id)
        : service_(service), session_id_(session), call_id_(call_id) {}

    Result<void> check_permission(std::string_view method) override {
        auto session = service_.module_permission_check(session_id_, method);
        if (!session) return std::unexpected(std::move(session.error()));
        session_ = std::move(*session);
        return {};
    }
    bool session_closed() override { return session_ && session_->is_closed(); }
    Result<BodyAnswer> run(const records::MethodEntry& method, RequestData data) override;

  private:
    HostLibrary& lib() { return service_.library(); }
    UiSession& s() { return *session_; }
    template <typename T>
    T take(RequestData& data) {
        return std::move(std::get<T>(data));
    }

    Result<BodyAnswer> host_info();
    Result<BodyAnswer> dictionary_details(const records::DictionaryDetails& request);
    Result<BodyAnswer> list_import_formats(const records::Page& page);
    Result<BodyAnswer> save_group(const records::GroupRequest& request);
    Result<BodyAnswer> export_capabilities();
    Result<BodyAnswer> open_entry(records::EntryRef entry);
    Result<void> require_session_article(const records::EntryRef& origin);
    Result<BodyAnswer> open_external(records::ExternalRequest request);
    Result<BodyAnswer> search_entries(records::SearchRequest request);
    Result<BodyAnswer> cancel_search(const std::string& request_id);
    Result<BodyAnswer> start_import(const records::ImportRequest& request);
    Result<BodyAnswer> discard_import_source(const std::optional<std::string>& selection);
    Result<BodyAnswer> source_download();

    ModuleService& service_;
    std::string session_id_;
    std::string call_id_;
    std::shared_ptr<UiSession> session_;
};

Result<BodyAnswer> Dispatch::run(const records::MethodEntry& method, RequestData data) {
    const std::string_view m = method.name;
    const auto page_request = [&] {
        return records::ApiRequest<records::PageRequest>{records::kApiVersion,
                                                         take<records::PageRequest>(data)};
    };
    if (m == "host_info") return host_info();
    if (m == "list_dictionaries")
        return measured(list_dictionaries_response(lib(), page_request()));
    if (m == "list_groups") return measured(list_groups_response(lib(), page_request()));
    if (m == "list_jobs") return measured(list_jobs_response(lib(), page_request()));
    if (m == "dictionary_details")
        return dictionary_details(take<records::DictionaryDetails>(data));
    if (m == "list_import_formats") return list_import_formats(take<records::Page>(data));
    if (m == "search_entries") return search_entries(take<records::SearchRequest>(data));
    if (m == "cancel_search") return cancel_search(take<std::string>(data));
    if (m == "get_job") return answer(lib().get_job(take<std::string>(data)));
    if (m == "job_diagnostics") {
        const auto r = take<records::DiagnosticRequest>(data);
        return answer(lib().job_diagnostics_page(r.id, r.offset, kDiagnosticsPage));
    }
    if (m == "start_import") return start_import(take<records::ImportRequest>(data));
    if (m == "cancel_job") return answer(lib().cancel_job(take<std::string>(data)));
    if (m == "retry_job") return answer(lib().retry_job(take<std::string>(data)));
    if (m == "clear_job_artifacts")
        return answer(lib().clear_job_artifacts(take<std::string>(data)));
    if (m == "open_entry") return open_entry(take<records::EntryRef>(data));
    if (m == "release_article") {
        return done(service_.release_session_lease(session_id_, take<std::string>(data)));
    }
    if (m == "resolve_link") {
        auto r = take<records::LinkRequest>(data);
        if (auto ok = require_session_article(r.origin); !ok) return std::unexpected(ok.error());
        return answer(lib().resolve_link(std::move(r.origin), std::move(r.link_id)));
    }
    if (m == "open_external") return open_external(take<records::ExternalRequest>(data));
    if (m == "discard_import_source") {
        return discard_import_source(take<std::optional<std::string>>(data));
    }
    if (m == "clipboard_import_candidate") {
        return answer(panel_clipboard_candidate(service_, s()));
    }
    if (m == "source_download") return source_download();
    if (m == "save_group") return save_group(take<records::GroupRequest>(data));
    if (m == "remove_group") return done(lib().delete_group(take<std::string>(data)));
    if (m == "remove_dictionary") return done(lib().remove_dictionary(take<std::string>(data)));
    if (m == "edit_dictionary") {
        const auto r = take<records::EditDictionary>(data);
        return done(lib().edit_dictionary_details(r.id, r.title, r.description));
    }
    if (m == "favorite_dictionary") {
        const auto r = take<records::FavoriteDictionary>(data);
        return done(lib().set_favorite_dictionary(r.id, r.enabled));
    }
    if (m == "rebuild_search") return answer(lib().start_rebuild_search());
    if (m == "cleanup") return answer(lib().cleanup());
    if (m == "export_capabilities") return export_capabilities();

    // The export jobs belong to the export service.
    auto* exports = service_.config().exports.get();
    if (exports == nullptr) return std::unexpected(module_ui_error(code::capability_unavailable));
    if (m == "export_status") return answer(exports->get_export_job());
    if (m == "start_export") {
        const auto folder = resolve_panel_export_folder(service_, s());
        return answer(
            exports->start_export_job(service_, s(), take<records::ExportRequest>(data), folder));
    }
    if (m == "cancel_export") return done(exports->cancel_export_job(take<std::string>(data)));
    if (m == "retry_export") {
        const auto folder = resolve_panel_export_folder(service_, s());
        return answer(exports->retry_export_job(take<std::optional<std::string>>(data), folder));
    }
    return std::unexpected(module_ui_error(code::module_permission_denied));
}

Result<BodyAnswer> Dispatch::host_info() {
    search::start_morphology_loading();
    records::Json info{{"name", "Wordmere"},
                       {"version", service_.manager().capabilities().core_version.to_string()},
                       {"library_actions", true},
                       {"search_assist", {{"morphology", true}, {"typo_suggestions", true}}}};
    return BodyAnswer{records::AnswerData(std::move(info)), 0.0};
}

Result<BodyAnswer> Dispatch::dictionary_details(const records::DictionaryDetails& request) {
    // A package that does not open still gives the stored description.
    auto summary = lib().package_summary(request.id, request.version);
    auto stored = lib().dictionary_details(request.id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::string description;
    if (*stored && !(*stored)->description.empty()) {
        description = (*stored)->description;
    } else if (summary && summary->description) {
        description = *summary->description;
    }
    description = cut_chars(model::strip_converter_credit(description), kMaxDescriptionChars);
    auto report = lib().dictionary_import_report(request.id, request.version);
    if (!report) return std::unexpected(std::move(report.error()));
    records::Json out{{"entries", nullptr}, {"description", description}, {"diagnostics", nullptr}};
    if (summary && summary->entries) out["entries"] = *summary->entries;
    if (*report) out["diagnostics"] = json::to_value(**report);
    return BodyAnswer{records::AnswerData(std::move(out)), 0.0};
}

Result<BodyAnswer> Dispatch::list_import_formats(const records::Page& page) {
    auto all = list_import_capabilities(service_.manager());
    if (!all) return std::unexpected(std::move(all.error()));
    std::vector<ImportCapability> kept;
    for (auto& c : *all) {
        if (page.after && !(c.module_id > *page.after)) continue;
        kept.push_back(std::move(c));
        if (kept.size() == kImportFormatsPage + 1) break;
    }
    records::Json next = nullptr;
    if (kept.size() == kImportFormatsPage + 1) {
        next = kept[kImportFormatsPage - 1].module_id;
        kept.pop_back();
    }
    records::Json items = records::Json::array();
    for (const auto& c : kept) {
        items.push_back({{"module_id", c.module_id},
                         {"version", c.version},
                         {"filters", json::to_value(c.source_filters)}});
    }
    return BodyAnswer{
        records::AnswerData(records::Json{{"items", std::move(items)}, {"next", next}}), 0.0};
}

Result<BodyAnswer> Dispatch::save_group(const records::GroupRequest& request) {
    const auto title = library::fit_group_title(request.title, request.dictionary_ids.size());
    if (!title) return std::unexpected(module_ui_error(code::invalid_group));
    return done(lib().save_group(request.group_id, *title, request.dictionary_ids));
}

Result<BodyAnswer> Dispatch::export_capabilities() {
    auto snapshot = service_.manager().read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    const auto provider = [&](std::string_view capability) -> records::Json {
        auto id = find_capability_provider(*snapshot, capability);
        return id ? records::Json(*id) : records::Json(nullptr);
    };
    records::Json out{
        {"mdict", find_capability_provider(*snapshot, "export.mdict").has_value()},
        {"dsl_output", true},
        {"dsl", provider("import.dsl")},
        {"mdx", provider("import.mdx")},
        {"folder", base::to_lossy_utf8(resolve_panel_export_folder(service_, s()).native())}};
    return BodyAnswer{records::AnswerData(std::move(out)), 0.0};
}

Result<BodyAnswer> Dispatch::open_entry(records::EntryRef entry) {
    std::unique_lock article(s().article_lock, std::try_to_lock);
    if (!article.owns_lock()) return std::unexpected(module_ui_error(code::module_article_busy));
    auto view = lib().open_article(std::move(entry));
    if (!view) return std::unexpected(std::move(view.error()));
    std::optional<std::string_view> refusal;
    {
        std::lock_guard lock(s().state_lock);
        if (s().is_closed()) {
            refusal = code::module_session_closed;
        } else if (s().leases.size() >= kMaxSessionLeases) {
            refusal = code::module_lease_limit;
        } else {
            s().leases[view->lease_id] = view->entry;
        }
    }
    if (refusal) {
        lib().release_article(view->lease_id);
        return std::unexpected(module_ui_error(*refusal));
    }
    return BodyAnswer{records::AnswerData(std::move(*view)), 0.0};
}

Result<void> Dispatch::require_session_article(const records::EntryRef& origin) {
    std::lock_guard lock(s().state_lock);
    for (const auto& [lease, entry] : s().leases) {
        if (entry == origin) return {};
    }
    return std::unexpected(module_ui_error(code::module_lease_invalid));
}

Result<BodyAnswer> Dispatch::open_external(records::ExternalRequest request) {
    if (auto ok = require_session_article(request.origin); !ok) return std::unexpected(ok.error());
    auto resolved = lib().resolve_link(std::move(request.origin), std::move(request.link_id));
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const auto* external = std::get_if<records::LinkExternal>(&*resolved);
    if (external == nullptr) return std::unexpected(module_ui_error(code::unsafe_external_url));
    const auto& open = service_.config().open_external;
    if (!open) return std::unexpected(module_ui_error(code::capability_unavailable));
    return done(open(external->url));
}

Result<BodyAnswer> Dispatch::search_entries(records::SearchRequest request) {
    if (auto ok = model::check_api_version(request.api_version); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    model::CancelToken token;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(s().state_lock);
        const bool same_id = std::ranges::any_of(
            s().calls, [&](const auto& c) { return c.second.request_id == request.request_id; });
        if (s().calls.size() >= kMaxSessionCalls || same_id) {
            return std::unexpected(module_ui_error(code::search_busy));
        }
        if (s().is_closed()) return std::unexpected(module_ui_error(code::module_session_closed));
        ticket = s().next_ticket++;
        s().calls.emplace(call_id_, CallInFlight{request.request_id, token, ticket});
    }
    // The host-wide table sees only ids of its own making, whatever ids panels use.
    std::string panel_id = std::exchange(request.request_id, base::new_uuid_v4().value_or(""));
    auto page = admit_search_request(lib(), *service_.config().searches, std::move(request), token);
    {
        std::lock_guard lock(s().state_lock);
        std::erase_if(s().calls, [&](const auto& c) { return c.second.ticket == ticket; });
    }
    if (!page) return std::unexpected(std::move(page.error()));
    page->data.request_id = std::move(panel_id);
    return BodyAnswer{records::AnswerData(std::move(page->data)), page->t_service_ms};
}

Result<BodyAnswer> Dispatch::cancel_search(const std::string& request_id) {
    std::lock_guard lock(s().state_lock);
    for (auto& [call, entry] : s().calls) {
        if (entry.request_id == request_id) entry.token.cancel();
    }
    return BodyAnswer{records::AnswerData(std::monostate{}), 0.0};
}

Result<BodyAnswer> Dispatch::start_import(const records::ImportRequest& request) {
    if (auto ok = model::check_api_version(request.api_version); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    std::string module_id;
    {
        std::lock_guard lock(s().state_lock);
        auto it = s().prepared.find(request.source_selection_id);
        if (it == s().prepared.end()) {
            return std::unexpected(module_ui_error(code::module_selection_invalid));
        }
        module_id = it->second;
    }
    auto binding = check_import_capability(service_.manager(), module_id, std::nullopt);
    if (!binding) return std::unexpected(std::move(binding.error()));
    auto job = lib().start_import(request, library::ImportBinding(std::move(*binding)));
    {
        std::lock_guard lock(s().state_lock);
        s().prepared.erase(request.source_selection_id);
    }
    if (!job) {
        lib().discard_source_selection(request.source_selection_id);
        return std::unexpected(std::move(job.error()));
    }
    return BodyAnswer{records::AnswerData(std::move(*job)), 0.0};
}

Result<BodyAnswer> Dispatch::discard_import_source(const std::optional<std::string>& selection) {
    if (!selection) {
        static_cast<void>(s().import.take_pending_selection());
    } else {
        bool held = false;
        {
            std::lock_guard lock(s().state_lock);
            held = s().prepared.erase(*selection) > 0;
        }
        if (held) lib().discard_source_selection(*selection);
    }
    return BodyAnswer{records::AnswerData(std::monostate{}), 0.0};
}

Result<BodyAnswer> Dispatch::source_download() {
    std::optional<records::SourceDownloadProgress> out;
    if (auto p = s().import.download_progress()) {
        out = records::SourceDownloadProgress{p->file_name, p->completed, p->total};
    }
    return BodyAnswer{records::AnswerData(std::move(out)), 0.0};
}

}  // namespace

Result<records::Json> module_api_dispatch(ModuleService& service, std::string_view session,
                                          std::string_view call_id, std::string_view method,
                                          const records::Json& args) {
    Dispatch dispatch(service, session, call_id);
    return records::dispatch_module_method(call_id, method, args, dispatch);
}

}  // namespace wordmere::module_host
