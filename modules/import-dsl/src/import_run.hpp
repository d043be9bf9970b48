#pragma once

// One run of the DSL importer inside its worker: the sources of the start message read into the
// outbox (metadata, entries, resources, diagnostics), or the list of dictionaries in an archive.

#include "wordmere/model/error.hpp"
#include "wordmere/worker_kit/outbox_writer.hpp"
#include "wordmere/worker_kit/session.hpp"
#include "wordmere/worker_kit/worker_program.hpp"

namespace wordmere::import_dsl {

using worker_kit::ImportCounts;

// At most this many diagnostics are sent; later ones are only counted.
inline constexpr std::uint64_t kMaxDiagnostics = 10000;
// The longest annotation (the dictionary's description): 1 MiB of text.
inline constexpr std::size_t kMaxAnnotationBytes = 1048576;

// The one diagnostic that counts the media references which found no resource in the
// dictionary: code "dsl_resources_missing", the count the last word of its message.
inline constexpr std::string_view kMissingResourcesCode = "dsl_resources_missing";
model::ImportDiagnostic missing_resources_diagnostic(std::uint64_t count,
                                                     std::string_view source_name);

model::Result<ImportCounts> run_dsl_import(const worker_kit::StartRequest& start,
                                           worker_kit::WorkerSession& session);

// The DSL members of the archive `start.main` (none when it is no archive).
model::Result<std::vector<std::string>> inspect_dsl_archive(const worker_kit::StartRequest& start);

// The whole program: handshake, the run, and its one outcome.
int dsl_worker_main(int argc, const char* const* argv);

}  // namespace wordmere::import_dsl
