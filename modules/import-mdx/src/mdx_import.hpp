#pragma once

// One run of the MDX importer inside its worker: the staged MDX with its MDD volumes and style
// sheets read into the outbox. Records become entries with their HTML, "@@@LINK=" records
// entries that link to their target, and every MDD file and style sheet a resource.

#include <cstdint>

#include "wordmere/model/error.hpp"
#include "wordmere/worker_kit/session.hpp"
#include "wordmere/worker_kit/worker_program.hpp"

namespace wordmere::import_mdx {

using worker_kit::ImportCounts;

model::Result<ImportCounts> run_mdx_import(const worker_kit::StartRequest& start,
                                           worker_kit::WorkerSession& session);

int mdx_worker_main(int argc, const char* const* argv);

}  // namespace wordmere::import_mdx
