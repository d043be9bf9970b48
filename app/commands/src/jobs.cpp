// Reading and steering stored jobs, and starting imports and search-index rebuilds. Every state
// change is the library's; these only hand the request over.

#include "bodies.hpp"
#include "frame.hpp"
#include "wordmere/commands/desktop.hpp"

namespace wordmere::commands::detail {

namespace {

// A command whose data is a job id and whose body is one library operation on it.
template <typename Operation>
model::Result<records::BodyAnswer> on_job(const shell::Invocation& call, records::RequestData& data,
                                          Operation operation) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto job_id = take<std::string>(data);
    if (!job_id) return std::unexpected(std::move(job_id.error()));
    return answer(operation((*desktop)->library(), *job_id));
}

}  // namespace

model::Result<records::BodyAnswer> get_job_body(const shell::Invocation& call,
                                                records::RequestData data) {
    return on_job(call, data, [](auto& library, const auto& id) { return library.get_job(id); });
}

model::Result<records::BodyAnswer> cancel_job_body(const shell::Invocation& call,
                                                   records::RequestData data) {
    return on_job(call, data, [](auto& library, const auto& id) { return library.cancel_job(id); });
}

model::Result<records::BodyAnswer> retry_job_body(const shell::Invocation& call,
                                                  records::RequestData data) {
    return on_job(call, data, [](auto& library, const auto& id) { return library.retry_job(id); });
}

model::Result<records::BodyAnswer> clear_job_artifacts_body(const shell::Invocation& call,
                                                            records::RequestData data) {
    return on_job(call, data,
                  [](auto& library, const auto& id) { return library.clear_job_artifacts(id); });
}

model::Result<records::BodyAnswer> rebuild_search_body(const shell::Invocation& call,
                                                       records::RequestData) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    return answer((*desktop)->library().start_rebuild_search());
}

model::Result<records::BodyAnswer> start_import_body(const shell::Invocation& call,
                                                     records::RequestData data) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto request = take<records::ImportRequest>(data);
    if (!request) return std::unexpected(std::move(request.error()));
    // The version of the request's own field is checked again there, before the importer lookup.
    return answer((*desktop)->library().start_import_command(*request));
}

}  // namespace wordmere::commands::detail
