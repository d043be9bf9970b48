#pragma once

// The worker's outbox: import records gathered into batch files of at most 128 lines, each file
// announced to the host as an artifact and removed again once the host has acknowledged it, with
// a few batches in flight so that reading the source and storing the records overlap. Resource
// bytes travel as files of their own, named by the records that carry their keys.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/entry.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/model/metadata.hpp"
#include "wordmere/worker_kit/session.hpp"

namespace wordmere::worker_kit {

inline constexpr std::size_t kBatchLines = 128;
inline constexpr std::uint64_t kSingleRecordBytes = 33554432;

struct PackageProgress {
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    bool entries_unit = false;  // false: bytes
};

struct SourceFingerprint {
    std::filesystem::path path;
    std::string sha256;
    std::uint64_t bytes = 0;
};

// Feeds resource bytes piece by piece: returns the next piece (empty at the end) or a failure.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual model::Result<std::string_view> next() = 0;
};

class OutboxWriter {
  public:
    // `folder` is the run's outbox (the start body's job_root); `in_flight` batches may wait for
    // their acknowledgement at once.
    OutboxWriter(WorkerSession& session, std::filesystem::path folder, std::size_t in_flight = 4);

    model::Result<void> entry(const model::ImportedEntry& entry,
                              std::optional<PackageProgress> progress = std::nullopt);
    model::Result<void> metadata(const model::DictionaryMetadata& metadata);
    model::Result<void> diagnostic(const model::ImportDiagnostic& diagnostic);
    model::Result<void> prepared_sources(const std::vector<SourceFingerprint>& sources);
    model::Result<void> source_progress(std::uint64_t completed, std::uint64_t total);
    model::Result<void> resource(std::string_view key, std::string_view bytes);
    model::Result<void> resource(std::string_view key, ByteSource& bytes);

    // Sends what is gathered and waits until the host has acknowledged every batch.
    model::Result<void> finish();

    std::uint64_t entries() const { return entries_; }
    std::uint64_t resources() const { return resources_; }

  private:
    model::Result<void> add_line(std::string line);
    model::Result<void> flush();
    model::Result<void> wait_for_acks(std::size_t keep);

    struct InFlight {
        std::string ordinal;
        std::vector<std::filesystem::path> files;
    };

    WorkerSession& session_;
    std::filesystem::path folder_;
    std::size_t in_flight_limit_;
    std::string batch_;
    std::size_t batch_lines_ = 0;
    std::vector<std::filesystem::path> batch_files_;  // resources the open batch names
    std::deque<InFlight> in_flight_;
    std::uint64_t ordinal_ = 0;
    std::uint64_t resource_files_ = 0;
    std::uint64_t entries_ = 0;
    std::uint64_t resources_ = 0;
};

}  // namespace wordmere::worker_kit
