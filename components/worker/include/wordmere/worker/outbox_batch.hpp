#pragma once

// Reading a batch artifact of an importer's outbox into an import sink, record by record, from
// the one descriptor that was checked.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "wordmere/base/executor.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/import_sink.hpp"
#include "wordmere/worker/outbox.hpp"

namespace wordmere::worker {

inline constexpr std::size_t kMaxBatchRecords = 128;
// A batch file larger than this may hold only one record.
inline constexpr std::uint64_t kSingleRecordBatchBytes = 33554432;
inline constexpr std::size_t kBatchReadBuffer = 8192;

// The outbox of one import run, opened once: the folder the worker writes, the job folder above
// it where the Core keeps its unnamed copies of resources, and one thread that takes a batch's
// digest while its records are parsed.
struct OutboxFolder {
    std::filesystem::path path;
    base::UniqueFd fd;
    base::UniqueFd private_fd;  // the parent folder; -1 when it cannot be opened (memory copies)
    std::unique_ptr<base::Executor> digests;  // without a thread, digests are taken inline

    static model::Result<OutboxFolder> open(const std::filesystem::path& path);
};

// Reads one batch artifact (type "records") of the outbox into the sink, at most 128 records,
// each delivered in order. A batch of up to 4 MiB is read into memory once; its records are
// parsed from those bytes while their digest is taken on the outbox's thread, and none is
// delivered unless the digest matched ("worker_outbox_hash"). A larger one is checked
// and hashed, then read from the same descriptor line by line and never past the checked size;
// that pass hashes again, so bytes that changed after the check fail the batch
// ("worker_outbox_hash") once its end is reached. A
// resource goes to ImportSink::resource_fd as the Core's own checked copy, never by the outbox
// name. The first failure (a line that is not a record, a sink operation's failure, a resource
// that fails its check) ends the batch, and records delivered before it stay delivered. With a
// budget (canary runs), every artifact is charged to it.
model::Result<void> import_record_batch(const OutboxFolder& outbox, const OutboxRefV1& ref,
                                        model::ImportSink& sink, const model::CancelToken& cancel,
                                        CanaryBudget* budget = nullptr);
// The same, opening the outbox first.
model::Result<void> import_record_batch(const std::filesystem::path& outbox, const OutboxRefV1& ref,
                                        model::ImportSink& sink, const model::CancelToken& cancel,
                                        CanaryBudget* budget = nullptr);

}  // namespace wordmere::worker
