#pragma once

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

// A sink that takes a resource's checked file as the open descriptor, the one whose bytes were
// hashed. A sink that implements only ImportSink::resource gets a path that names that same open
// file ("/proc/self/fd/N"), never the outbox name, which the worker could have swapped meanwhile.
class ResourceFileSink {
  public:
    virtual ~ResourceFileSink() = default;
    // `file.fd` is positioned at the start and stays open for the call only.
    virtual model::Result<void> resource_file(std::string key, OutboxFile& file) = 0;
};

// The path that names an open descriptor of this process.
std::filesystem::path descriptor_path(int fd);

// Reads one batch artifact (type "records") of the outbox into the sink: the file is checked and
// hashed once, then read from the same descriptor line by line, at most 128 records and never past
// the checked size, each delivered in order; the first failure (a line that is not a record, a
// sink operation's failure, a resource that fails its check) ends the batch, and records delivered
// before it stay delivered. With a budget (canary runs), every artifact is charged to it.
model::Result<void> read_outbox_batch(const std::filesystem::path& outbox, const OutboxRefV1& ref,
                                      model::ImportSink& sink, const model::CancelToken& cancel,
                                      CanaryBudget* budget = nullptr);

}  // namespace wordmere::contracts::wire
