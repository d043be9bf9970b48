#pragma once

// One export of a dictionary package into the Core's output folder: "dictionary.mdx" (every
// entry's article under its first headword, each further headword a "@@@LINK=" redirect to it)
// and "dictionary.mdd" (every resource of the package under "\" and its path, with the
// stylesheet "\converter.css" the articles link to). Nothing else is left in the folder: the
// records travel through an unnamed spool file, and a failed export removes what it wrote.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "mdict_writer.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::export_mdict {

// The export start message as the worker reads it, its paths already native.
struct ExportRequest {
    std::filesystem::path package;
    std::string dictionary_id;
    std::string dictionary_version;
    std::string content_sha256;
    std::filesystem::path output;
};

// "exporter_start_invalid" when a member is missing, of the wrong kind, or a path that does not
// decode.
model::Result<ExportRequest> parse_export_start(const nlohmann::json& body);

// What each article begins with, unless it already links the stylesheet.
inline constexpr std::string_view kStylesheetLink =
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"converter.css\"/>";

// The package is opened and checked against the request (its manifest must name the same
// dictionary, version and content digest: "exporter_package_mismatch"), then both files are
// written. `tick` is called between pieces of work and may stop the export.
model::Result<contracts::wire::ExportResultV1> run_mdict_export(const ExportRequest& request,
                                                                const WriteTick& tick);

// The JSON body of the "complete" message.
nlohmann::json export_result_json(const contracts::wire::ExportResultV1& result);

int export_worker_main(int argc, const char* const* argv);

}  // namespace wordmere::export_mdict
