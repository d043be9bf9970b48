#pragma once

// The export jobs that module panels start, as the module API reaches them: the export service
// implements it (one export at a time, run on its own thread), and the module API passes the
// panel's session, the request and the folder the result is written to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/model/error.hpp"
#include "wordmere/records/export.hpp"

namespace wordmere::module_host {

struct UiSession;

class PanelExports {
  public:
    virtual ~PanelExports() = default;
    virtual model::Result<std::optional<records::ExportSnapshot>> get_export_job() = 0;
    virtual model::Result<records::ExportSnapshot> start_export_job(
        UiSession& session, const records::ExportRequest& request,
        const std::filesystem::path& folder) = 0;
    virtual model::Result<void> cancel_export_job(std::string_view export_id) = 0;
    virtual model::Result<records::ExportSnapshot> retry_export_job(
        UiSession& session, const std::optional<std::string>& export_id,
        const std::filesystem::path& folder) = 0;
};

}  // namespace wordmere::module_host
