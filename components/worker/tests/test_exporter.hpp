#pragma once

// The exporter half of the test worker: writes an MDX/MDD pair into the export's output folder,
// well formed or broken in one way by scenario, and answers the result record.

#include <string>

#include <nlohmann/json.hpp>

namespace wordmere::worker::testing {

// `start` is the "start_export" body. Scenarios: "export" (the canary article), and
// "export_third_file", "export_swapped", "export_odd_header", "export_short_root",
// "export_no_css", "export_css_case", "export_changed".
nlohmann::json write_export(const nlohmann::json& start, const std::string& scenario);

}  // namespace wordmere::worker::testing
