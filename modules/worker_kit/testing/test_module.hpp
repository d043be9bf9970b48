#pragma once

// An installed module folder for tests and benchmarks that run a worker program through the
// Core's worker runtime: its module.json, the program placed in the folder, and an entrypoint
// beside it that starts it.

#include <filesystem>
#include <string>
#include <string_view>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::worker_kit::testing {

struct TestModuleSpec {
    std::string module_id;
    std::string contract_member = "import_contract";  // or "export_contract"
    std::vector<std::string> provides;
    std::filesystem::path program;
};

// Writes the folder `root` (created) and answers the launch record of its version.
worker::WorkerLaunch write_test_module(const std::filesystem::path& root,
                                       const TestModuleSpec& spec);

}  // namespace wordmere::worker_kit::testing
