// What this core is and offers, and the clean-up of what nothing uses any more.

#include "bodies.hpp"
#include "frame.hpp"
#include "wordmere/commands/desktop.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/records/search.hpp"
#include "wordmere/records/stored_job.hpp"
#include "wordmere/search/morphology.hpp"
#include "wordmere/shell/config.hpp"

namespace wordmere::commands::detail {

model::Result<records::BodyAnswer> host_info_body(const shell::Invocation& call,
                                                  records::RequestData) {
    std::vector<records::ImportBinding> capabilities;
    {
        auto desktop = desktop_of(call);
        if (!desktop) return std::unexpected(std::move(desktop.error()));
        // Any failure (no module host, no importer installed) means there is no such importer.
        if (auto binding = (*desktop)->library().dsl_import_capability()) {
            capabilities.push_back(std::move(*binding));
        }
    }
    search::start_morphology_loading();
    records::Json info = records::Json::object();
    info["capabilities"] = records::import_bindings_to_json_value(capabilities);
    info["name"] = "Wordmere";
    info["search_assist"] = json::to_value(records::SearchAssist{true, true});
    info["version"] = std::string(shell::kVersion);
    return records::BodyAnswer{records::AnswerData(std::move(info))};
}

model::Result<records::BodyAnswer> cleanup_body(const shell::Invocation& call,
                                                records::RequestData) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    return answer((*desktop)->library().cleanup());
}

model::Result<records::BodyAnswer> cleanup_size_body(const shell::Invocation& call,
                                                     records::RequestData) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    return answer((*desktop)->library().cleanup_size());
}

}  // namespace wordmere::commands::detail
