#include "wordmere/worker/outbox_batch.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "outbox_bytes.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/contracts/wire/records.hpp"

namespace wordmere::worker {

using namespace contracts::wire;

namespace {

// Lines up to this size are read from memory; longer ones stream through the reader.
constexpr std::size_t kLineInMemory = 65536;

model::AppError outbox_invalid(std::string message) {
    return model::AppError::make(model::code::worker_outbox_invalid, std::move(message));
}

// The lines of a checked batch file, read from its descriptor through one buffer and never past
// the checked size (a worker that keeps writing into the file cannot add lines).
class LineSource {
  public:
    LineSource(int fd, std::uint64_t bytes) : fd_(fd), remaining_(bytes) {}

    // Whether another line starts here; false at the end of the file.
    bool has_line() {
        if (pos_ == len_ && !fill()) return false;
        return pos_ < len_;
    }

    // The current line, its line feed consumed, when it ends within kLineInMemory bytes: read
    // from memory, the reader's quick path. Otherwise nothing, and next_piece gives the line from
    // its start (what was gathered first), so a long record is never held whole.
    std::optional<std::string_view> short_line() {
        line_done_ = false;
        gathered_.clear();
        served_ = 0;
        for (;;) {
            const char* start = buf_.data() + pos_;
            const std::size_t available = len_ - pos_;
            const void* lf = std::memchr(start, '\n', available);
            if (lf != nullptr) {
                const auto n = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
                pos_ += n + 1;
                line_done_ = true;
                if (gathered_.empty()) return std::string_view(start, n);
                gathered_.append(start, n);
                return std::string_view(gathered_);
            }
            if (gathered_.size() + available > kLineInMemory) return std::nullopt;
            gathered_.append(start, available);
            pos_ = len_;
            // The end of the file ends the last line too; a read failure is the reader's.
            if (!fill())
                return error_ != 0 ? std::nullopt : std::optional(std::string_view(gathered_));
        }
    }

    // The bytes of the current line up to its line feed, which is consumed; 0 at the line's end.
    std::ptrdiff_t next_piece(char* out, std::size_t size) {
        if (served_ < gathered_.size()) {
            const std::size_t n = std::min(size, gathered_.size() - served_);
            std::memcpy(out, gathered_.data() + served_, n);
            served_ += n;
            return static_cast<std::ptrdiff_t>(n);
        }
        if (line_done_) return 0;
        if (pos_ == len_ && !fill()) {
            if (error_ != 0) return -1;
            line_done_ = true;  // the last line ends without a line feed
            return 0;
        }
        const char* start = buf_.data() + pos_;
        const std::size_t available = len_ - pos_;
        const void* lf = std::memchr(start, '\n', available);
        const std::size_t upto =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start)
                          : available;
        const std::size_t n = std::min(upto, size);
        std::memcpy(out, start, n);
        pos_ += n;
        if (lf != nullptr && n == upto) {
            ++pos_;  // the line feed itself
            line_done_ = true;
        }
        return static_cast<std::ptrdiff_t>(n);
    }

    int error() const { return error_; }
    // Whether the bytes read, the checked size in full, have the checked digest.
    bool digest_is(std::string_view sha256) {
        if (remaining_ != 0) return false;
        auto hex = hash_.finish_hex();
        return hex && *hex == sha256;
    }

  private:
    bool fill() {
        pos_ = 0;
        len_ = 0;
        if (remaining_ == 0 || error_ != 0) return false;
        for (;;) {
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(buf_.size())));
            const auto n = ::read(fd_, buf_.data(), want);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return false;
            }
            if (n == 0) return false;
            len_ = static_cast<std::size_t>(n);
            remaining_ -= static_cast<std::uint64_t>(n);
            hash_.update(buf_.data(), len_);
            return true;
        }
    }

    int fd_;
    std::uint64_t remaining_;
    base::Sha256 hash_;
    std::array<char, kBatchReadBuffer> buf_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool line_done_ = false;
    int error_ = 0;
    std::string gathered_;  // the start of a line that crossed the buffer's end
    std::size_t served_ = 0;
};

struct Deliver {
    model::ImportSink& sink;
    const OutboxFolder& outbox;
    const model::CancelToken& cancel;
    CanaryBudget* budget;

    model::Result<void> operator()(EntryRecord& r) {
        if (auto ok = sink.entry(std::move(r.entry)); !ok) return ok;
        const auto& p = r.package_progress;
        if (!p || p->total == 0 || p->completed > p->total) return {};
        if (p->unit == PackageProgressUnit::entries)
            return sink.entry_progress(p->completed, p->total);
        return sink.byte_progress(p->completed, p->total);
    }
    model::Result<void> operator()(model::DictionaryMetadata& m) {
        return sink.metadata(std::move(m));
    }
    model::Result<void> operator()(ResourceRecord& r) {
        if (r.artifact.type != "resource")
            return std::unexpected(outbox_invalid("Ожидался ресурс"));
        auto file = copy_outbox_resource(outbox.fd.get(), outbox.path, outbox.private_fd.get(),
                                         r.artifact, cancel, budget);
        if (!file) return std::unexpected(std::move(file.error()));
        return sink.resource_fd(std::move(r.key), file->fd.get());
    }
    model::Result<void> operator()(model::ImportDiagnostic& d) {
        return sink.diagnostic(std::move(d));
    }
    model::Result<void> operator()(PreparedSourcesRecord& r) {
        auto sources = decode_prepared_sources(r.sources);
        if (!sources) return std::unexpected(std::move(sources.error()));
        return sink.prepared_sources(std::move(*sources));
    }
    model::Result<void> operator()(SourceProgressRecord& r) {
        return sink.source_progress(r.completed, r.total);
    }
};

// Batches from this size have their digest taken on the outbox's thread; smaller ones, where
// handing over would cost more than it saves, here.
constexpr std::size_t kDigestElsewhereFrom = 16384;

// The digest of a batch's bytes, taken on the outbox's digest thread while the caller parses
// them. Waited for before the bytes can go, also when the caller leaves early.
class PendingDigest {
  public:
    using Hex = std::expected<std::string, std::error_code>;

    PendingDigest(base::Executor* digests, std::string_view bytes) : bytes_(bytes) {
        if (digests != nullptr && bytes.size() >= kDigestElsewhereFrom)
            task_ = digests->submit([bytes] { return base::sha256_hex(bytes); });
    }
    ~PendingDigest() { (void)task_.wait(); }
    PendingDigest(const PendingDigest&) = delete;
    PendingDigest& operator=(const PendingDigest&) = delete;

    Hex get() {
        if (task_.valid()) {
            if (auto done = task_.wait()) return std::move(*done);
        }
        return base::sha256_hex(bytes_);  // no thread, or the task was dropped
    }

  private:
    std::string_view bytes_;
    base::Task<Hex> task_;
};

// A batch small enough to hold: read once; its records are parsed while their digest is taken,
// and delivered only once the digest matched, so what is delivered is exactly what was checked
// and a batch that fails its check delivers nothing.
model::Result<void> import_small_batch(const OutboxFolder& outbox, const OutboxRefV1& ref,
                                       model::ImportSink& sink, const model::CancelToken& cancel,
                                       CanaryBudget* budget) {
    auto bytes = detail::read_outbox_bytes(outbox.fd.get(), ref, cancel, budget);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const std::string_view text(*bytes);
    PendingDigest digest(outbox.digests.get(), text);

    std::vector<ImportRecordV1> records;
    records.reserve(std::min<std::size_t>(kMaxBatchRecords, text.size() / 256 + 1));
    std::optional<model::AppError> failure;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (auto ok = cancel.check(); !ok) {
            failure = std::move(ok.error());
            break;
        }
        if (records.size() == kMaxBatchRecords) {
            failure = outbox_invalid("Слишком много записей batch");
            break;
        }
        // A line ends at its line feed, the last one also at the end of the file.
        const auto lf = text.find('\n', pos);
        const auto end = lf == std::string_view::npos ? text.size() : lf;
        auto record = ImportRecordV1::from_json_str(text.substr(pos, end - pos));
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        if (!record) {
            failure = model::AppError::invalid_data(record.error());
            break;
        }
        records.push_back(std::move(*record));
    }
    // The check comes first: bytes that are not the ones recorded tell nothing, not even a
    // failure. Then the records before the first failure are delivered, as a batch read line by
    // line would have delivered them.
    if (auto ok = detail::accept_outbox_digest(ref, digest.get(), budget); !ok) return ok;
    Deliver deliver{sink, outbox, cancel, budget};
    for (auto& record : records) {
        if (auto ok = cancel.check(); !ok) return ok;
        if (auto ok = std::visit(deliver, record.record); !ok) return ok;
    }
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

}  // namespace

model::Result<OutboxFolder> OutboxFolder::open(const std::filesystem::path& path) {
    auto fd = open_folder(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    OutboxFolder folder{path, std::move(*fd), {}, {}};
    folder.digests = std::make_unique<base::Executor>(base::ThreadName("outbox-digest"), 1);
    // Without the parent, resource copies are kept in memory instead.
    if (auto parent = open_folder(path.parent_path())) folder.private_fd = std::move(*parent);
    return folder;
}

model::Result<void> import_record_batch(const std::filesystem::path& outbox, const OutboxRefV1& ref,
                                        model::ImportSink& sink, const model::CancelToken& cancel,
                                        CanaryBudget* budget) {
    if (ref.type != "records") return std::unexpected(outbox_invalid("Ожидался batch статей"));
    if (auto ok = cancel.check(); !ok) return ok;
    if (budget != nullptr && ref.bytes > budget->remaining) {
        return model::fail(model::code::worker_canary_failed, "Артефакт canary превысил бюджет");
    }
    if (!is_valid_outbox_name(ref.path)) {
        return std::unexpected(outbox_invalid("Некорректный путь outbox"));
    }
    auto folder = OutboxFolder::open(outbox);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return import_record_batch(*folder, ref, sink, cancel, budget);
}

model::Result<void> import_record_batch(const OutboxFolder& outbox, const OutboxRefV1& ref,
                                        model::ImportSink& sink, const model::CancelToken& cancel,
                                        CanaryBudget* budget) {
    if (ref.type != "records") return std::unexpected(outbox_invalid("Ожидался batch статей"));
    if (ref.bytes <= detail::kArtifactInMemory)
        return import_small_batch(outbox, ref, sink, cancel, budget);
    auto batch = open_outbox_artifact(outbox.fd.get(), outbox.path, ref, cancel, budget);
    if (!batch) return std::unexpected(std::move(batch.error()));

    LineSource lines(batch->fd.get(), batch->bytes);
    Deliver deliver{sink, outbox, cancel, budget};
    std::size_t count = 0;
    for (;;) {
        if (auto ok = cancel.check(); !ok) return ok;
        if (!lines.has_line()) {
            if (lines.error() != 0)
                return std::unexpected(model::AppError::from_errno(lines.error()));
            break;
        }
        if (++count > kMaxBatchRecords) {
            return std::unexpected(outbox_invalid("Слишком много записей batch"));
        }
        const auto line = lines.short_line();
        auto record = line ? ImportRecordV1::from_json_str(*line)
                           : ImportRecordV1::from_chunks([&](char* out, std::size_t size) {
                                 return lines.next_piece(out, size);
                             });
        if (lines.error() != 0) return std::unexpected(model::AppError::from_errno(lines.error()));
        if (!record) return std::unexpected(model::AppError::invalid_data(record.error()));
        if (auto ok = std::visit(deliver, record->record); !ok) return ok;
    }
    // The records came from the bytes read now; they must be the bytes that were checked.
    if (!lines.digest_is(ref.sha256)) {
        return model::fail(model::code::worker_outbox_hash, "Неверный хеш outbox");
    }
    if (count > 1 && ref.bytes > kSingleRecordBatchBytes) {
        return std::unexpected(outbox_invalid("Большая запись должна передаваться отдельно"));
    }
    return {};
}

}  // namespace wordmere::worker
