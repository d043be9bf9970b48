/*
 * Turns an importer's results into JSON lines, gathers them in memory and hands them to the host
 * as files. Every record method ends in add_line, which calls flush when the batch is full; flush
 * writes and hashes a file, sends its reference through the session and queues it until
 * wait_for_acks sees the acknowledgement. Resource bytes are written to their own files first,
 * then recorded as a line. The session is ticked along the way, so heartbeats and cancellation
 * keep moving while records are produced. A run has to end with finish, or a last part-filled
 * batch is never sent.
 */
#include "wordmere/worker_kit/outbox_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "wordmere/base/sha256.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/worker_kit/write_failure.hpp"

namespace wordmere::worker_kit {

namespace {

// The outbox could not be written: with errno's cause, a full disk named as such.
model::AppError outbox_error(int error_number = 0) {
    return write_failure(error_number,
                         model::AppError::make(model::code::importer_outbox_failed,
                                               "Не удалось записать результаты импорта"));
}

void append_string(std::string& out, std::string_view text) {
    json::write_string(out, text);
}

// A new file of the outbox, written whole and hashed on the way.
class OutboxFile {
  public:
    static model::Result<OutboxFile> create(const std::filesystem::path& path) {
        OutboxFile out;
        // O_EXCL makes an existing file of that name an error, so a file still waiting for the
        // host cannot be overwritten.
        out.fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!out.fd_) return std::unexpected(outbox_error(errno));
        return out;
    }
    model::Result<void> write(std::string_view bytes) {
        // Size and digest are taken from the bytes handed in, before the loop. They describe the
        // file only if every write succeeds, so callers give up on the first failure.
        hash_->update(bytes);
        size_ += bytes.size();
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(outbox_error(errno));
            if (n == 0) return std::unexpected(outbox_error());
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    model::Result<std::string> close() {
        // Some file systems report a failed write only at close, so the digest is handed out after
        // close has succeeded. The hash is finished here, so this is called once, after the last
        // write.
        if (const int error = fd_.close(); error != 0) {
            return std::unexpected(outbox_error(error));
        }
        auto hex = hash_->finish_hex();
        if (!hex) return std::unexpected(outbox_error());
        return std::move(*hex);
    }
    std::uint64_t size() const { return size_; }

  private:
    base::UniqueFd fd_;
    std::unique_ptr<base::Sha256> hash_ = std::make_unique<base::Sha256>();
    std::uint64_t size_ = 0;
};

void append_ref(std::string& out, std::string_view path, std::uint64_t bytes,
                std::string_view sha256, std::string_view ordinal, std::string_view type) {
    out.append("{\"path\":");
    append_string(out, path);
    out.append(",\"bytes\":");
    out.append(std::to_string(bytes));
    out.append(",\"sha256\":");
    append_string(out, sha256);
    out.append(",\"ordinal\":");
    append_string(out, ordinal);
    out.append(",\"type\":");
    append_string(out, type);
    out.push_back('}');
}

class ViewSource final : public ByteSource {
  public:
    explicit ViewSource(std::string_view bytes) : bytes_(bytes) {}
    // The first call hands out the whole view and leaves an empty one behind, so the second call
    // signals the end.
    model::Result<std::string_view> next() override { return std::exchange(bytes_, {}); }

  private:
    std::string_view bytes_;
};

}  // namespace

OutboxWriter::OutboxWriter(WorkerSession& session, std::filesystem::path folder,
                           std::size_t in_flight)
    : session_(session), folder_(std::move(folder)), in_flight_limit_(in_flight) {}

model::Result<void> OutboxWriter::entry(const model::ImportedEntry& entry,
                                        std::optional<PackageProgress> progress) {
    std::string line = "{\"type\":\"entry\",\"body\":";
    line.append(entry.to_json());
    // The splice needs to_json to end in its closing brace and to hold at least one field: {"a":1}
    // becomes {"a":1,"package_progress":{...}}, the last brace of the appended text closing the
    // entry again.
    if (progress) {
        line.pop_back();  // the entry's closing brace: the progress stands beside its fields
        line.append(",\"package_progress\":{\"completed\":");
        line.append(std::to_string(progress->completed));
        line.append(",\"total\":");
        line.append(std::to_string(progress->total));
        line.append(progress->entries_unit ? ",\"unit\":\"entries\"}}" : ",\"unit\":\"bytes\"}}");
    }
    line.push_back('}');
    ++entries_;
    return add_line(std::move(line));
}

model::Result<void> OutboxWriter::metadata(const model::DictionaryMetadata& metadata) {
    return add_line("{\"type\":\"metadata\",\"body\":" + metadata.to_json() + "}");
}

model::Result<void> OutboxWriter::diagnostic(const model::ImportDiagnostic& diagnostic) {
    return add_line("{\"type\":\"diagnostic\",\"body\":" + diagnostic.to_json() + "}");
}

model::Result<void> OutboxWriter::prepared_sources(const std::vector<SourceFingerprint>& sources) {
    std::string line = "{\"type\":\"prepared_sources\",\"body\":[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i > 0) line.push_back(',');
        const auto native = contracts::wire::NativePathV1::from_path(sources[i].path);
        line.append("{\"path\":{\"encoding\":\"unix_bytes\",\"value\":");
        append_string(line, native.value);
        line.append("},\"sha256\":");
        append_string(line, sources[i].sha256);
        line.append(",\"bytes\":");
        line.append(std::to_string(sources[i].bytes));
        line.push_back('}');
    }
    line.append("]}");
    return add_line(std::move(line));
}

model::Result<void> OutboxWriter::source_progress(std::uint64_t completed, std::uint64_t total) {
    return add_line("{\"type\":\"source_progress\",\"body\":{\"completed\":" +
                    std::to_string(completed) + ",\"total\":" + std::to_string(total) + "}}");
}

model::Result<void> OutboxWriter::resource(std::string_view key, std::string_view bytes) {
    ViewSource source(bytes);
    return resource(key, source);
}

model::Result<void> OutboxWriter::resource(std::string_view key, ByteSource& bytes) {
    // Counted apart from the batches, so resource-1.bin and batch-1.jsonl both carry ordinal 1;
    // the type in the reference tells them apart.
    ++resource_files_;
    const std::string ordinal = std::to_string(resource_files_);
    const std::string name = "resource-" + ordinal + ".bin";
    const auto path = folder_ / name;
    auto file = OutboxFile::create(path);
    if (!file) return std::unexpected(file.error());
    for (;;) {
        auto piece = bytes.next();
        // A source that fails midway takes its partial file with it, and no record names the
        // resource.
        if (!piece) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            return std::unexpected(piece.error());
        }
        if (piece->empty()) break;
        // The piece is used up before the source is asked again, so a source may reuse its buffer.
        // Ticking after each piece keeps heartbeats going through a large resource.
        if (auto written = file->write(*piece); !written) return written;
        if (auto ticked = session_.tick(); !ticked) return ticked;
    }
    const std::uint64_t size = file->size();
    auto digest = file->close();
    if (!digest) return std::unexpected(digest.error());
    std::string line = "{\"type\":\"resource\",\"body\":{\"key\":";
    append_string(line, key);
    line.append(",\"artifact\":");
    append_ref(line, name, size, *digest, ordinal, "resource");
    line.append("}}");
    batch_files_.push_back(path);
    ++resources_;
    return add_line(std::move(line));
}

model::Result<void> OutboxWriter::add_line(std::string line) {
    if (session_.cancelled()) return std::unexpected(cancelled_by_host());
    // A record too big to share a file goes alone: send what is gathered first.
    if (batch_lines_ > 0 && batch_.size() + line.size() + 1 > kSingleRecordBytes) {
        if (auto flushed = flush(); !flushed) return flushed;
    }
    batch_.append(line);
    batch_.push_back('\n');
    ++batch_lines_;
    // Only a lone record can pass the byte limit here, since the check above sent off whatever
    // stood before it; it goes out at once. Otherwise the batch goes at its 128th line.
    if (batch_lines_ >= kBatchLines || batch_.size() > kSingleRecordBytes) return flush();
    return session_.tick();
}

model::Result<void> OutboxWriter::flush() {
    if (batch_lines_ == 0) return {};
    // Makes room for this batch before it is written: with the default limit of 4, at most 3 may
    // still be unacknowledged.
    if (auto waited = wait_for_acks(in_flight_limit_ - 1); !waited) return waited;
    ++ordinal_;
    const std::string ordinal = std::to_string(ordinal_);
    const std::string name = "batch-" + ordinal + ".jsonl";
    const auto path = folder_ / name;
    auto file = OutboxFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(batch_); !written) return written;
    const std::uint64_t size = file->size();
    auto digest = file->close();
    if (!digest) return std::unexpected(digest.error());
    std::string ref;
    append_ref(ref, name, size, *digest, ordinal, "records");
    // The file is complete and closed before the host hears of it, so the size and digest in the
    // reference already hold.
    auto sent = session_.send("artifact", nlohmann::json::parse(ref));
    if (!sent) return sent;
    InFlight done{ordinal, std::move(batch_files_)};
    done.files.push_back(path);
    in_flight_.push_back(std::move(done));
    batch_files_.clear();
    batch_.clear();
    batch_lines_ = 0;
    return {};
}

model::Result<void> OutboxWriter::wait_for_acks(std::size_t keep) {
    for (;;) {
        // The host answers in order; every answered batch's files can go.
        while (!in_flight_.empty() && session_.take_ack(in_flight_.front().ordinal)) {
            for (const auto& file : in_flight_.front().files) {
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
            }
            in_flight_.pop_front();
        }
        // Acknowledgements are taken before this test, and this test comes before the cancel
        // check, so a run whose last batch is already answered ends well even if a cancel has
        // arrived too.
        if (in_flight_.size() <= keep) return {};
        if (session_.cancelled()) return std::unexpected(cancelled_by_host());
        if (auto waited = session_.wait(kHeartbeatEvery); !waited) return waited;
    }
}

model::Result<void> OutboxWriter::finish() {
    if (auto flushed = flush(); !flushed) return flushed;
    return wait_for_acks(0);
}

}  // namespace wordmere::worker_kit
