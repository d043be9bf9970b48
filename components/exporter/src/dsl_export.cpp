#include "wordmere/exporter/dsl_export.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsl_pages.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/exporter/dsl_article.hpp"
#include "wordmere/exporter/dsl_text.hpp"
#include "wordmere/model/codes/exporter.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/storage/package_verify.hpp"

namespace wordmere::exporter {

namespace fs = std::filesystem;
using model::AppError;
using model::Result;

namespace {

constexpr std::size_t kWriteBuffer = 8192;
constexpr std::size_t kCopyBuffer = 65536;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::unexpected<AppError> io_failure(int error_number) {
    return std::unexpected(AppError::from_errno(error_number));
}

// A new file (or a truncated one) behind a write buffer of a fixed size.
class BufferedFile {
  public:
    static Result<BufferedFile> create(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return io_failure(errno);
        return BufferedFile(base::UniqueFd(fd));
    }

    Result<void> write(std::string_view bytes) {
        if (buffer_.size() + bytes.size() <= kWriteBuffer) {
            buffer_.append(bytes);
            return {};
        }
        if (auto flushed = flush(); !flushed) return flushed;
        if (bytes.size() >= kWriteBuffer) return write_all(bytes);
        buffer_.append(bytes);
        return {};
    }

    // A file in `folder` that has no name until finish_as gives it one: dropped unseen if the
    // export stops before.
    static Result<BufferedFile> create_unnamed(const fs::path& folder) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
        if (fd < 0) return io_failure(errno);
        return BufferedFile(base::UniqueFd(fd));
    }

    // Everything on the disk, then the descriptor closed.
    Result<void> finish() {
        if (auto synced = flush_and_sync(); !synced) return synced;
        if (const int error = fd_.close(); error != 0) return io_failure(error);
        return {};
    }

    Result<void> flush_and_sync() {
        if (auto flushed = flush(); !flushed) return flushed;
        if (::fsync(fd_.get()) != 0) return io_failure(errno);
        return {};
    }

    // An unnamed file, already on the disk, gets `path`. Where it cannot be linked there (a file
    // of that name is in the way, or the system links no such file) its bytes are copied into
    // `path`, created or truncated.
    Result<void> finish_as(const fs::path& path) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            ::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0) {
            auto copy = create(path);
            if (!copy) return std::unexpected(std::move(copy.error()));
            std::vector<char> chunk(kCopyBuffer);
            for (off_t at = 0;;) {
                const ssize_t n = ::pread(fd_.get(), chunk.data(), chunk.size(), at);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return io_failure(errno);
                }
                if (n == 0) break;
                if (auto w = copy->write_all({chunk.data(), static_cast<std::size_t>(n)}); !w) {
                    return w;
                }
                at += n;
            }
            if (auto finished = copy->finish(); !finished) return finished;
        }
        if (const int error = fd_.close(); error != 0) return io_failure(error);
        return {};
    }

  private:
    explicit BufferedFile(base::UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kWriteBuffer); }

    Result<void> flush() {
        auto written = write_all(buffer_);
        buffer_.clear();
        return written;
    }

    Result<void> write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return io_failure(errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    base::UniqueFd fd_;
    std::string buffer_;
};

bool is_blank(std::string_view text) {
    return trim_unicode_space(text).empty();
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
    if (is_blank(value)) return;
    out.append(name);
    out.append(" \"");
    out.append(escape_dsl_quoted(value));
    out.append("\"\n");
}

Result<void> force_to_disk(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return io_failure(errno);
    if (::fsync(fd.get()) != 0) return io_failure(errno);
    return {};
}

AppError archive_error(std::string_view detail) {
    std::string message = "Не удалось записать ресурсы DSL: ";
    message.append(detail);
    return AppError::make(model::code::export_archive_failed, message);
}

// Feeds one resource file into its ZIP entry while libzip writes the archive. The file is opened
// only when libzip starts the entry, so one descriptor is open at a time.
struct ResourceSource {
    storage::PackageReader* package = nullptr;
    const CancelToken* cancel = nullptr;
    const DslResource* resource = nullptr;
    std::optional<AppError>* failure = nullptr;  // the run's first failure that is not libzip's
    std::optional<storage::ResourceFile> file;
    std::vector<char>* buffer = nullptr;
    std::size_t held = 0;  // bytes in the buffer not handed out yet
    std::size_t offset = 0;

    zip_int64_t fail_with(AppError error) {
        if (!*failure) *failure = std::move(error);
        return -1;
    }

    zip_int64_t read(void* data, zip_uint64_t length) {
        if (held == 0) {
            if (auto checked = cancel->check(); !checked) return fail_with(checked.error());
            auto n = file->read(buffer->data(), buffer->size());
            if (!n) return fail_with(std::move(n.error()));
            held = *n;
            offset = 0;
            if (held == 0) return 0;
        }
        const std::size_t take = std::min<std::size_t>(held, length);
        std::copy_n(buffer->data() + offset, take, static_cast<char*>(data));
        offset += take;
        held -= take;
        return static_cast<zip_int64_t>(take);
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        auto* self = static_cast<ResourceSource*>(state);
        switch (command) {
            case ZIP_SOURCE_OPEN: {
                auto opened = storage::open_package_resource(*self->package,
                                                             self->resource->resource.resource_id);
                if (!opened) return self->fail_with(std::move(opened.error()));
                self->file.emplace(std::move(*opened));
                self->held = 0;
                return 0;
            }
            case ZIP_SOURCE_READ:
                return self->read(data, length);
            case ZIP_SOURCE_CLOSE:
                self->file.reset();
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = self->resource->resource.bytes;
                st->valid = ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR: {
                auto* codes = static_cast<int*>(data);
                codes[0] = ZIP_ER_READ;
                codes[1] = 0;
                return 2 * sizeof(int);
            }
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                return -1;
        }
    }
};

Result<void> write_resource_archive(storage::PackageReader& package, const fs::path& path,
                                    const DslResourceTable& table, const CancelToken& cancel) {
    int error_code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, error_code);
        auto failure = archive_error(zip_error_strerror(&error));
        zip_error_fini(&error);
        return std::unexpected(std::move(failure));
    }
    std::optional<AppError> failure;
    std::vector<char> buffer(kCopyBuffer);
    // Stable addresses: libzip keeps a pointer to each state until the archive is closed.
    std::vector<ResourceSource> sources(table.resources().size());
    const auto give_up = [&](AppError error) -> Result<void> {
        zip_discard(archive);
        return std::unexpected(std::move(error));
    };
    for (std::size_t i = 0; i < table.resources().size(); ++i) {
        if (auto checked = cancel.check(); !checked) return give_up(checked.error());
        const DslResource& resource = table.resources()[i];
        sources[i] = ResourceSource{&package, &cancel, &resource, &failure, {}, &buffer, 0, 0};
        zip_source_t* source = zip_source_function(archive, &ResourceSource::callback, &sources[i]);
        if (source == nullptr) return give_up(archive_error(zip_strerror(archive)));
        const zip_int64_t index = zip_file_add(archive, resource.name.c_str(), source,
                                               ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            return give_up(archive_error(zip_strerror(archive)));
        }
        const auto entry = static_cast<zip_uint64_t>(index);
        // 1980-01-01 00:00:00, the earliest time a ZIP entry can carry: archives of one package
        // come out byte for byte the same.
        if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_dostime(archive, entry, 0, (1 << 5) | 1, 0) != 0) {
            return give_up(archive_error(zip_strerror(archive)));
        }
    }
    if (zip_close(archive) != 0) {
        auto error = failure ? std::move(*failure) : archive_error(zip_strerror(archive));
        zip_discard(archive);
        return std::unexpected(std::move(error));
    }
    return force_to_disk(path);
}

}  // namespace

namespace {

// The package check on a thread of its own, beside the writing of the entries.
class CheckBeside {
  public:
    CheckBeside(storage::PackageReader& package, const CancelToken& cancel) {
        // What it throws ends the process: the export would go on unchecked.
        auto thread = base::spawn("wordmere-dslchk", [this, &package, &cancel]() noexcept {
            verdict_ = storage::verify_package_content(package, cancel);
            done_.store(true, std::memory_order_release);
        });
        if (thread) {
            thread_.emplace(std::move(*thread));
        } else {
            verdict_ = storage::verify_package_content(package, cancel);  // no thread: now
            done_.store(true, std::memory_order_release);
        }
    }
    CheckBeside(const CheckBeside&) = delete;
    CheckBeside& operator=(const CheckBeside&) = delete;
    ~CheckBeside() { thread_.reset(); }  // joins it

    bool done() const { return done_.load(std::memory_order_acquire); }
    // Waits for the verdict.
    const Result<void>& verdict() {
        thread_.reset();
        return verdict_;
    }

  private:
    Result<void> verdict_;
    std::atomic<bool> done_{false};
    std::optional<base::Thread<void>> thread_;
};

// What the caller sees of the writing: nothing before the package check has passed. The percents
// of pages written before its verdict are held and reported in order once it has passed, with
// the cancellation test that comes before each next page between them; a failure before the
// verdict gives way to the check's own.
class Gate {
  public:
    // Without a check: it has passed already.
    Gate(CheckBeside* check, const CancelToken& cancel, const ExportProgress& progress)
        : check_(check), cancel_(cancel), progress_(progress) {}

    Result<void> page_written(std::uint8_t percent) {
        if (open()) {
            if (progress_) progress_(percent);
            return {};
        }
        held_.push_back(percent);
        if (check_->done()) return pass();
        return {};
    }

    // Waits for the verdict; passed, the held percents.
    Result<void> pass() {
        if (open()) return {};
        if (const auto& verdict = check_->verdict(); !verdict) return verdict;
        check_ = nullptr;
        for (std::size_t i = 0; i < held_.size(); ++i) {
            if (i != 0) {
                if (auto checked = cancel_.check(); !checked) return checked;
            }
            if (progress_) progress_(held_[i]);
        }
        held_.clear();
        return {};
    }

    // `failure`, unless the check, not yet passed, fails.
    std::unexpected<AppError> fail(AppError failure) {
        if (!open()) {
            if (const auto& verdict = check_->verdict(); !verdict) {
                return std::unexpected(verdict.error());
            }
        }
        return std::unexpected(std::move(failure));
    }

  private:
    bool open() const { return check_ == nullptr; }

    CheckBeside* check_;
    const CancelToken& cancel_;
    const ExportProgress& progress_;
    std::vector<std::uint8_t> held_;  // one a page
};

// Steps 2 to 8 through `reader`; "dictionary.dsl" is written into `file` (unnamed when the check
// still runs).
Result<void> write_files(storage::PackageReader& reader, BufferedFile file, bool unnamed,
                         const fs::path& output, const CancelToken& cancel, Gate& gate,
                         const ExportProgress& progress) {
    auto listed = reader.all_resources();
    if (!listed) return gate.fail(std::move(listed.error()));
    const DslResourceTable resources = dsl_resource_names(std::move(*listed));

    const model::DictionaryMetadata& metadata = reader.manifest().package.metadata;
    std::string text(kBom);
    append_header(text, "#NAME", metadata.title);
    append_header(text, "#INDEX_LANGUAGE", metadata.index_language);
    append_header(text, "#CONTENTS_LANGUAGE", metadata.contents_language);
    if (auto w = file.write(text); !w) return gate.fail(std::move(w.error()));

    const std::uint64_t total = std::max<std::uint64_t>(reader.manifest().entries, 1);
    std::uint64_t written = 0;
    {
        DslPages pages(reader, resources, cancel);
        for (;;) {
            auto page = pages.next();
            if (!page) return gate.fail(std::move(page.error()));
            if (!*page) break;
            if (auto w = file.write((*page)->text); !w) return gate.fail(std::move(w.error()));
            written += (*page)->entries;
            const auto percent =
                static_cast<std::uint8_t>(std::min<std::uint64_t>(85, written * 85 / total));
            if (auto r = gate.page_written(percent); !r) return r;
        }
    }
    if (unnamed) {
        if (auto synced = file.flush_and_sync(); !synced)
            return gate.fail(std::move(synced.error()));
        if (auto passed = gate.pass(); !passed) return passed;
        if (auto named = file.finish_as(output / "dictionary.dsl"); !named) return named;
    } else if (auto finished = file.finish(); !finished) {
        return finished;
    }

    const std::string description = model::strip_converter_credit(metadata.description);
    if (!is_blank(description)) {
        auto ann = BufferedFile::create(output / "dictionary.ann");
        if (!ann) return std::unexpected(std::move(ann.error()));
        text.assign(kBom);
        append_dsl_text(text, description);
        if (auto w = ann->write(text); !w) return w;
        if (auto finished = ann->finish(); !finished) return finished;
    }

    if (!resources.empty()) {
        auto archived =
            write_resource_archive(reader, output / "dictionary.dsl.files.zip", resources, cancel);
        if (!archived) return archived;
    }
    if (progress) progress(99);
    return {};
}

}  // namespace

// The check and the writing of the entries take about as long and share nothing but the file,
// which both only read: they run side by side. Until the check has passed the caller sees
// nothing: "dictionary.dsl" has no name yet and the percents wait.
Result<void> write_dsl_export(storage::PackageReader& package, const fs::path& output,
                              const CancelToken& cancel, const ExportProgress& progress) {
    auto unnamed = BufferedFile::create_unnamed(output);
    std::optional<storage::PackageReader> own;  // the writing's, while `package` is checked
    if (unnamed) {
        auto opened = storage::PackageReader::open(package.root());
        if (opened && opened->manifest().content_sha256 == package.manifest().content_sha256) {
            own.emplace(std::move(*opened));
        }
    }
    if (!own) {
        // One after the other: no file without a name here, or no second reader.
        if (auto verified = storage::verify_package_content(package, cancel); !verified) {
            return verified;
        }
        auto file = BufferedFile::create(output / "dictionary.dsl");
        if (!file) return std::unexpected(std::move(file.error()));
        Gate passed(nullptr, cancel, progress);
        return write_files(package, std::move(*file), false, output, cancel, passed, progress);
    }
    CheckBeside check(package, cancel);
    Gate gate(&check, cancel, progress);
    auto written = write_files(*own, std::move(*unnamed), true, output, cancel, gate, progress);
    if (!written) return gate.fail(std::move(written.error()));
    return {};
}

}  // namespace wordmere::exporter
