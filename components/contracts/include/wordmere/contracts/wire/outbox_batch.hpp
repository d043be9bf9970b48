#pragma once

// Reading a batch artifact of an importer's outbox into an import sink, record by record, from
// the one descriptor that was checked.

#include <filesystem>
#include <string>

#include "wordmere/contracts/wire/outbox.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/import_sink.hpp"

namespace wordmere::contracts::wire {

inline constexpr std::size_t kMaxBatchRecords = 128;
// A batch file larger than this may hold only one record.
inline constexpr std::uint64_t kSingleRecordBatchBytes = 33554432;
inline constexpr std::size_t kBatchReadBuffer = 8192;

// Reads one batch artifact (type "records") of the outbox into the sink: the file is checked and
// hashed once, then read from the same descriptor line by line, at most 128 records and never past
// the checked size, each delivered in order; a resource goes to ImportSink::resource_fd as the
// descriptor whose bytes were checked, never by the outbox name, which the worker could have
// swapped meanwhile; the first failure (a line that is not a record, a
// sink operation's failure, a resource that fails its check) ends the batch, and records delivered
// before it stay delivered. With a budget (canary runs), every artifact is charged to it.
model::Result<void> read_outbox_batch(const std::filesystem::path& outbox, const OutboxRefV1& ref,
                                      model::ImportSink& sink, const model::CancelToken& cancel,
                                      CanaryBudget* budget = nullptr);

}  // namespace wordmere::contracts::wire
