#include "wordmere/module_host/module_call.hpp"

#include <algorithm>
#include <variant>

#include "wordmere/base/channel.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/codes/sources.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/module_host/module_api.hpp"
#include "wordmere/module_host/panel_imports.hpp"
#include "wordmere/module_host/permissions.hpp"
#include "wordmere/records/dispatch.hpp"
#include "wordmere/sources/importer_choice.hpp"
#include "wordmere/sources/source_operations.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::module_host {

namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using model::AppError;

// The answer of one call, given once; an answer never given (the work dropped unrun) is
// "internal_error".
class Reply {
  public:
    explicit Reply(CallDone done) : state_(std::make_shared<State>(std::move(done))) {}
    void operator()(Result<records::Json> result) const { state_->give(std::move(result)); }

  private:
    struct State {
        explicit State(CallDone d) : done(std::move(d)) {}
        ~State() { give(model::fail(code::internal_error, model::message::background_failed)); }
        void give(Result<records::Json> result) {
            std::lock_guard lock(mutex);
            if (!done) return;
            auto d = std::move(done);
            done = nullptr;
            d(std::move(result));
        }
        std::mutex mutex;
        CallDone done;
    };
    std::shared_ptr<State> state_;
};

std::unexpected<AppError> frame(std::string_view c) {
    return model::fail(c, model::message::module_ui_failed);
}

bool digits_only(std::string_view id) {
    return !id.empty() && id.size() <= 128 &&
           std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

// The compact JSON text's length, or "invalid_data" when the value has none.
Result<std::size_t> args_bytes(const records::Json& args) {
    try {
        return json::to_text(args).size();
    } catch (...) {
        return std::unexpected(AppError::invalid_data());
    }
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool has_mdx_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 4) return false;
    std::string lower = ext;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == ".mdx";
}

struct Prepared {
    std::shared_ptr<ModuleService> service;
    std::shared_ptr<UiSession> session;
    // The session's preparation permit, held until the call ends.
    std::shared_ptr<sources::SessionImportState::Permit> permit;
};

Result<Prepared> begin(std::shared_ptr<ModuleService> service, const records::UiCall& call) {
    auto session = service->module_permission_check(call.session, call.method);
    if (!session) return std::unexpected(std::move(session.error()));
    auto permit = (*session)->import.try_begin_preparation();
    if (!permit) return frame(code::source_preparation_busy);
    return Prepared{std::move(service), std::move(*session),
                    std::make_shared<sources::SessionImportState::Permit>(std::move(*permit))};
}

void classify(Prepared p, std::vector<fs::path> paths, records::Options options,
              const PostWork& pool, Reply reply) {
    pool([p = std::move(p), paths = std::move(paths), options = std::move(options),
          reply]() mutable {
        auto host = make_session_import_host(*p.service, p.session);
        auto selection = sources::new_working_selection(std::move(paths), options.module_id);
        selection.archive_encoding = options.archive_encoding;
        auto answer = sources::classify_import_source(*host, std::move(selection));
        if (!answer) return reply(std::unexpected(std::move(answer.error())));
        reply(answer_envelope(std::move(*answer)));
    });
}

void select_import_sources(std::shared_ptr<ModuleService> service, records::UiCall call,
                           sources::DialogHost& dialogs, const PostWork& pool, Reply reply) {
    if (!digits_only(call.call_id)) return reply(frame(code::module_frame_too_large));
    auto bytes = args_bytes(call.args);
    if (!bytes) return reply(std::unexpected(bytes.error()));
    if (*bytes > records::kModuleFrameLimit) return reply(frame(code::module_frame_too_large));
    auto p = begin(std::move(service), call);
    if (!p) return reply(std::unexpected(std::move(p.error())));

    const auto* method = records::find_method("select_import_sources");
    auto reading = records::read_module_call_request(*method, call.args);
    if (!reading) return reply(std::unexpected(std::move(reading.error())));
    auto options = std::get<records::Options>(std::move(reading->data));

    auto capabilities = list_session_import_capabilities(p->service->manager(), p->session->info);
    if (!capabilities) return reply(std::unexpected(std::move(capabilities.error())));
    if (options.module_id) {
        std::erase_if(*capabilities,
                      [&](const auto& c) { return c.module_id != *options.module_id; });
    }
    if (capabilities->empty())
        return reply(std::unexpected(module_ui_error(code::capability_unavailable)));
    if (capabilities->size() > kMaxDialogImporters) {
        return reply(std::unexpected(module_ui_error(code::importer_selection_required)));
    }
    std::vector<std::vector<contracts::SourceFilter>> filters;
    for (const auto& c : *capabilities)
        filters.push_back(c.source_filters);
    const auto folder_file = import_folder_file(*p->service);
    fs::path start;
    if (folder_file) start = remembered_folder(*folder_file).value_or(fs::path());
    const auto dialog = sources::module_import_sources_dialog(filters, start);
    dialog.choose_files(dialogs, [p = std::move(*p), options = std::move(options), &dialogs, pool,
                                  reply](auto chosen) mutable {
        if (!chosen) {
            p.permit.reset();
            return reply(answer_envelope(nullptr));
        }
        std::vector<fs::path> paths = std::move(*chosen);
        pool([service = p.service, folder = paths.front().parent_path()] {
            remember_import_folder(*service, folder);
        });
        const bool has_mdx = std::ranges::any_of(paths, has_mdx_extension);
        if (!options.include_resource_folder || has_mdx) {
            return classify(std::move(p), std::move(paths), std::move(options), pool, reply);
        }
        sources::resource_folder_dialog().choose_folder(
            dialogs, [p = std::move(p), paths = std::move(paths), options = std::move(options),
                      pool, reply](auto folder) mutable {
                // A cancelled folder dialog changes nothing.
                if (folder) paths.push_back(std::move(*folder));
                classify(std::move(p), std::move(paths), std::move(options), pool, reply);
            });
    });
}

Result<void> remember_export_folder(ModuleService& service, const fs::path& folder) {
    const auto& file = service.config().export_folder_file;
    if (!file) return {};
    if (!remember_folder(*file, folder)) {
        return model::fail(code::export_folder_save_failed,
                           "Не удалось запомнить папку результата");
    }
    return {};
}

void choose_export_folder(std::shared_ptr<ModuleService> service, records::UiCall call,
                          sources::DialogHost& dialogs, const PostWork& pool, Reply reply) {
    if (!records::is_valid_call_id(call.call_id)) return reply(frame(code::module_frame_invalid));
    auto p = begin(std::move(service), call);
    if (!p) return reply(std::unexpected(std::move(p.error())));
    fs::path start;
    {
        std::lock_guard lock(p->session->folder_lock);
        if (p->session->export_folder && is_folder(*p->session->export_folder)) {
            start = *p->session->export_folder;
        }
    }
    if (start.empty()) {
        if (auto remembered = remembered_export_folder(*p->service)) start = *remembered;
    }
    if (start.empty()) start = p->service->library().profile_dir();
    sources::export_folder_dialog(start).choose_folder(
        dialogs, [p = std::move(*p), call = std::move(call), pool, reply](auto chosen) mutable {
            if (!chosen) {
                p.permit.reset();  // back before the answer, whoever keeps this callback
                return reply(answer_envelope(nullptr));
            }
            pool([p = std::move(p), call = std::move(call), folder = std::move(*chosen),
                  reply]() mutable {
                std::error_code ec;
                const fs::path canonical = fs::canonical(folder, ec);
                if (ec) return reply(std::unexpected(AppError::from_io_error(ec)));
                if (!is_folder(canonical)) {
                    return reply(std::unexpected(module_ui_error(code::export_folder_required)));
                }
                // The session may have closed or lost its rights while the dialog was open.
                auto again = p.service->module_permission_check(call.session, call.method);
                if (!again) return reply(std::unexpected(std::move(again.error())));
                const std::string display = base::to_lossy_utf8(canonical.native());
                if (auto saved = remember_export_folder(*p.service, canonical); !saved) {
                    return reply(std::unexpected(std::move(saved.error())));
                }
                {
                    std::lock_guard lock(p.session->folder_lock);
                    p.session->export_folder = canonical;
                }
                reply(answer_envelope(display));
            });
        });
}

}  // namespace

records::Json answer_envelope(records::Json data) {
    return records::Json{
        {"api_version", records::kApiVersion}, {"data", std::move(data)}, {"t_service_ms", 0.0}};
}

void module_call(std::shared_ptr<ModuleService> service, records::UiCall call,
                 sources::DialogHost& dialogs, PostWork pool, CallDone done) {
    Reply reply(std::move(done));
    if (call.method == "select_import_sources") {
        return select_import_sources(std::move(service), std::move(call), dialogs, pool, reply);
    }
    if (call.method == "choose_export_folder") {
        return choose_export_folder(std::move(service), std::move(call), dialogs, pool, reply);
    }
    if (call.method == "prepare_import_source") {
        return pool([service = std::move(service), call = std::move(call), reply]() mutable {
            // The pipeline checks the frame, the permission and the permit itself.
            std::shared_ptr<UiSession> session;
            if (auto found = service->find_open_session(call.session)) session = *found;
            if (!session) {
                // The frame is judged before the session, as the pipeline does.
                auto bytes = args_bytes(call.args);
                if (!sources::is_valid_call_id(call.call_id)) {
                    return reply(frame(code::module_frame_invalid));
                }
                if (!bytes) return reply(std::unexpected(bytes.error()));
                if (*bytes > records::kModuleFrameLimit) {
                    return reply(frame(code::module_frame_invalid));
                }
                return reply(std::unexpected(module_ui_error(code::module_session_closed)));
            }
            auto host = make_session_import_host(*service, session);
            auto answer = sources::prepare_import_source(*host, call.call_id, call.args);
            if (!answer) return reply(std::unexpected(std::move(answer.error())));
            reply(answer_envelope(std::move(*answer)));
        });
    }
    pool([service = std::move(service), call = std::move(call), reply]() mutable {
        reply(module_api_dispatch(*service, call.session, call.call_id, call.method, call.args));
    });
}

Result<records::Json> run_module_call(std::shared_ptr<ModuleService> service, records::UiCall call,
                                      sources::DialogHost& dialogs) {
    // A run loop of this thread: posted work and the answer arrive on one channel.
    using Item = std::variant<std::move_only_function<void()>, Result<records::Json>>;
    auto [tx, rx] = base::make_channel<Item>(64);
    PostWork post = [tx](std::move_only_function<void()> work) mutable {
        (void)tx.send(Item(std::move(work)));
    };
    module_call(
        std::move(service), std::move(call), dialogs, post,
        [tx](Result<records::Json> answer) mutable { (void)tx.send(Item(std::move(answer))); });
    post = nullptr;
    tx = {};
    for (;;) {
        auto item = rx.recv();
        if (!item) return model::fail(code::internal_error, model::message::background_failed);
        if (auto* answer = std::get_if<Result<records::Json>>(&*item)) return std::move(*answer);
        std::get<0> (*item)();
    }
}

}  // namespace wordmere::module_host
