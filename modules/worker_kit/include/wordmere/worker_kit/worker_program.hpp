#pragma once

// The outer frame every worker program shares: the command line read, the session on standard
// input and output, and for importers the handshake, the run and its one outcome. Each program
// gives only what differs: its run and what it does with a start that is not "start".

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "wordmere/model/error.hpp"
#include "wordmere/worker_kit/session.hpp"

namespace wordmere::worker_kit {

// Ignores SIGPIPE, reads the command line (a bad one is printed and ends the program with 2) and
// runs `body` with the session on the host's pipes, answering its exit status.
int run_worker_program(int argc, const char* const* argv,
                       const std::function<int(WorkerSession&)>& body);

// What an import run delivered; the summary its "complete" message carries.
struct ImportCounts {
    std::uint64_t entries = 0;
    std::uint64_t resources = 0;
    std::uint64_t warnings = 0;
};

using ImportRun = std::function<model::Result<ImportCounts>(const StartRequest&, WorkerSession&)>;
// Answers a start of any type but "start" with the body of its "complete" message, or fails it.
using OtherStart = std::function<model::Result<nlohmann::json>(const StartRequest&)>;

// An importer's whole program: the handshake, then `run` for "start" and `other` for any other
// start type. A run that fails after the host cancelled it ends with the cancellation.
int run_import_program(int argc, const char* const* argv, const ImportRun& run,
                       const OtherStart& other);

}  // namespace wordmere::worker_kit
