#include "wordmere/storage/package_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common.hpp"
#include "file_util.hpp"
#include "fresh_ids.hpp"
#include "identity_remap.hpp"
#include "messages.hpp"
#include "model_io.hpp"
#include "package_staging.hpp"
#include "package_verify_detail.hpp"
#include "package_writer_sql.hpp"
#include "resource_files.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "writer_checks.hpp"

namespace wordmere::storage {

namespace fs = std::filesystem;
using detail::fail_db;

namespace {

constexpr std::size_t kChunk = 65536;
// A resource up to this size is read into memory and written by the resource thread; a larger
// one is copied into its file as it is read.
constexpr std::size_t kHeldResource = std::size_t(1) << 20;
constexpr std::uint64_t kBatch = 4096;

std::unexpected<AppError> io_fail(int error_number) {
    return std::unexpected(AppError::from_errno(error_number));
}

std::unexpected<AppError> io_fail(const std::error_code& ec) {
    return std::unexpected(AppError::from_io_error(ec));
}

// Gives back what staged the entries on a thread of its own, and waits for it when it goes.
// Closing the staging file returns its blocks to the file system, which for a large import takes
// most of a second.
class Release {
  public:
    Release(std::unique_ptr<detail::StagedTables> tables,
            std::unique_ptr<detail::EntryStaging> staged, std::vector<std::array<char, 36>> ids) {
        auto work = [t = std::move(tables), s = std::move(staged), i = std::move(ids)]() mutable {
            t.reset();  // it refers to the other two
            s.reset();
            i = {};
        };
        // Without a thread they are released here, with the work that holds them.
        if (auto thread = base::spawn("wordmere-free", std::move(work))) {
            thread_ = std::move(*thread);
        }
    }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

  private:
    std::optional<base::Thread<void>> thread_;
};

// One group of package tables built on a thread of its own, into a database file of its own
// beside the package, while the writer fills the others; the writer then copies each table,
// indexes and all, into the package as it stands (SQLite copies the stored rows of a table into
// an empty one of the same definition without building them again). The file goes when this
// does.
class SideBuild {
  public:
    // `schema`: the CREATE statements of the tables and their indexes, as the package holds them;
    // `fill`: the statements that fill them from the staged rows.
    SideBuild(fs::path file, std::string schema, std::string_view fill,
              const detail::EntryStaging& staged, const std::vector<std::array<char, 36>>& ids,
              CancelToken token)
        : file_(std::move(file)),
          schema_(std::move(schema)),
          fill_(fill),
          tables_(staged, ids),
          interrupt_{std::move(token), &stop_} {
        // What the build throws there ends the process: wait() would take the tables for built.
        if (auto thread = base::spawn("wordmere-build", [this]() noexcept { run(); })) {
            thread_ = std::move(*thread);
        } else {
            run();  // no thread to be had: built now
        }
    }
    SideBuild(const SideBuild&) = delete;
    SideBuild& operator=(const SideBuild&) = delete;
    ~SideBuild() {
        stop_.store(true, std::memory_order_relaxed);
        thread_.reset();  // joins it
        std::error_code ec;
        fs::remove(file_, ec);
    }

    const fs::path& file() const { return file_; }

    // Waits for the build: its failure, or nothing when the file holds the tables.
    Result<void> wait() {
        thread_.reset();  // joins it
        if (tables_.error() != 0) return io_fail(tables_.error());
        if (failure_) return fail_db(std::move(*failure_));
        return {};
    }

  private:
    void run() {
        // Nothing of it needs to survive a crash: no journal, no waiting for the disk.
        auto conn = DatabaseConnection::open(
            file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        if (!conn) {
            failure_ = std::move(conn.error());
            return;
        }
        sqlite3_progress_handler(conn->handle(), 500, &detail::Interrupt::check, &interrupt_);
        if (const int rc = tables_.register_on(conn->handle()); rc != SQLITE_OK) {
            failure_ = DatabaseFailure::from_sqlite(rc, conn->handle());
            return;
        }
        auto done =
            conn->execute_batch(std::string(detail::kSideSettings) + schema_ + std::string(fill_));
        tables_.unregister(conn->handle());
        sqlite3_progress_handler(conn->handle(), 0, nullptr, nullptr);
        if (!done) {
            failure_ = std::move(done.error());
            return;
        }
        if (auto closed = conn->close(); !closed) failure_ = std::move(closed.error());
    }

    fs::path file_;
    std::string schema_;
    std::string_view fill_;
    detail::StagedTables tables_;
    detail::StopFlag stop_{false};
    detail::Interrupt interrupt_;
    std::optional<DatabaseFailure> failure_;
    std::optional<base::Thread<void>> thread_;  // last: joined before what it uses goes
};

}  // namespace

PackageWriter::PackageWriter(fs::path staging, model::PackageMetadata metadata,
                             DatabaseConnection conn)
    : staging_(std::move(staging)), metadata_(std::move(metadata)), conn_(std::move(conn)) {}

PackageWriter::~PackageWriter() = default;
PackageWriter::PackageWriter(PackageWriter&&) noexcept = default;

Result<PackageWriter> PackageWriter::create(fs::path staging, model::PackageMetadata metadata,
                                            PackageReader* previous) {
    if (auto r = validate_identifier(metadata.dictionary_id); !r) return std::unexpected(r.error());
    if (auto r = validate_identifier(metadata.dictionary_version); !r) {
        return std::unexpected(r.error());
    }
    {
        struct stat st {};
        if (::stat(staging.c_str(), &st) == 0) {
            return model::fail(model::code::staging_exists, detail::message::staging_exists);
        }
        // A dangling link is "something" at that path as well.
        if (::lstat(staging.c_str(), &st) == 0) {
            return model::fail(model::code::staging_exists, detail::message::staging_exists);
        }
    }
    std::error_code ec;
    fs::create_directories(staging / kResourcesFolder, ec);
    if (ec) return io_fail(ec);

    auto conn = DatabaseConnection::open(
        staging / kContentFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!conn) return fail_db(std::move(conn.error()));
    for (std::string_view batch :
         {kPackageSettings, detail::kWriterSettings, kPackageSchema, detail::kPackageWorkTable}) {
        if (auto r = conn->execute_batch(batch); !r) return fail_db(std::move(r.error()));
    }
    auto entries = detail::EntryStaging::create(staging);
    if (!entries) return io_fail(entries.error());
    PackageWriter writer(std::move(staging), std::move(metadata), std::move(*conn));
    writer.staged_ = std::make_unique<detail::EntryStaging>(std::move(*entries));
    writer.index_ = std::make_unique<detail::SourceIndex>();
    writer.queue_ = std::make_unique<detail::StagingQueue>(*writer.staged_);
    writer.files_ = std::make_unique<detail::ResourceFiles>(writer.staging_ / kResourcesFolder);

    if (previous != nullptr) {
        if (previous->manifest().package.dictionary_id != writer.metadata_.dictionary_id) {
            return model::fail(model::code::dictionary_mismatch,
                               "Предыдущая версия относится к другому словарю");
        }
        if (auto r = detail::copy_previous_identities(writer.conn_, *previous); !r) {
            return std::unexpected(std::move(r.error()));
        }
        writer.remap_ = true;
    }
    return writer;
}

void PackageWriter::set_cancel_token(CancelToken token) {
    cancel_ = std::move(token);
}

Result<void> PackageWriter::metadata(model::DictionaryMetadata metadata) {
    metadata_.metadata = std::move(metadata);
    return {};
}

Result<void> PackageWriter::entry(model::ImportedEntry entry) {
    if (auto c = cancel_.check(); !c) return c;
    const std::uint64_t source_hash = index_->prepare_lookup(entry.source_id);

    detail::PendingEntry pending;
    std::optional<std::string_view> parent_key;
    if (entry.parent_source_id) {
        auto parent = index_->find(*entry.parent_source_id);
        // The parent must come first; a missing one is the importer's fault, not the disk's.
        if (!parent)
            return model::fail(model::code::invalid_parent, detail::message::parent_missing);
        pending.parent_order = static_cast<std::int64_t>(parent->order);
        pending.identity_key = parent->identity_key;  // for the moment: the parent's key
        parent_key = std::string_view(pending.identity_key.data(), pending.identity_key.size());
    }

    // Link ids must be unique within the entry; checked here so that the failure names the data.
    if (entry.links.size() > 1) {
        std::unordered_set<std::string_view> seen;
        for (const auto& link : entry.links) {
            if (!seen.insert(link.link_id).second) {
                return std::unexpected(AppError::invalid_data());
            }
        }
    }

    auto order = to_sql_integer(entries_);
    if (!order) return std::unexpected(std::move(order.error()));

    auto made = identity_key(entry.raw_headwords, parent_key);
    if (!made) return std::unexpected(std::move(made.error()));
    const std::string& key = *made;
    // A second entry with the same source id; looked up last, when its slot has arrived.
    if (index_->find(entry.source_id, source_hash)) {
        return std::unexpected(AppError::invalid_data());
    }
    if (key.size() != pending.identity_key.size()) return io_fail(EINVAL);
    index_->add(entry.source_id, source_hash, key);
    std::copy(key.begin(), key.end(), pending.identity_key.begin());
    pending.entry = std::move(entry);
    // The entry's JSON and record are written on the staging thread; a failure there comes back
    // from a later call, or from finish.
    if (const int e = queue_->push(std::move(pending)); e != 0) return io_fail(e);
    entries_ += 1;
    if (entries_ % kBatch == 0) {
        if (auto r = conn_.execute_batch("COMMIT; BEGIN IMMEDIATE;"); !r) {
            return fail_db(std::move(r.error()));
        }
    }
    return {};
}

Result<void> PackageWriter::resource(std::string key, fs::path source) {
    if (auto c = cancel_.check(); !c) return c;
    auto canonical = canonical_resource_key(key);
    if (!canonical) return std::unexpected(std::move(canonical.error()));

    // Opened once, without following a link, and checked on the descriptor: a path that is
    // swapped between a check and the open, a FIFO that never delivers and a device that never
    // ends are all refused before a byte is copied.
    auto opened = detail::open_regular_file(source, true);
    if (!opened) {
        if (opened.error() == ELOOP) {
            return model::fail(model::code::unsafe_resource_path,
                               "Символическая ссылка не является ресурсом пакета");
        }
        if (opened.error() == detail::kNotRegular) {
            return model::fail(model::code::unsafe_resource_path,
                               model::message::unsafe_resource_path);
        }
        return io_fail(opened.error());
    }
    return copy_resource(key, std::move(*canonical), opened->fd.get());
}

Result<void> PackageWriter::resource_fd(std::string key, int fd) {
    if (auto c = cancel_.check(); !c) return c;
    auto canonical = canonical_resource_key(key);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    // Whatever the caller checked, only a regular file is content: a FIFO or a device could
    // deliver without end, a folder not at all.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return io_fail(errno);
    if (!S_ISREG(st.st_mode))
        return model::fail(model::code::unsafe_resource_path, model::message::unsafe_resource_path);
    return copy_resource(key, std::move(*canonical), fd);
}

// Copies and hashes the regular file open at `fd` from its start into the package, once per
// content, and records it under its canonical key.
Result<void> PackageWriter::copy_resource(std::string_view key, std::string canonical, int fd) {
    if (const int e = files_->error(); e != 0) return io_fail(e);
    const std::string folded = fold_resource_key(canonical);
    const fs::path resources = staging_ / kResourcesFolder;

    // A small file is held in memory until its digest is known; a larger one goes into a
    // ".part" file as it is read. The partial copy goes on every failure below; the owner
    // discards the folder anyway, but a half resource must not look like content.
    fs::path part;
    base::UniqueFd out;
    struct PartGuard {
        const fs::path& path;
        ~PartGuard() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } guard{part};
    std::string held;
    base::Sha256 hash;
    if (chunk_.empty()) chunk_.resize(kChunk);
    std::uint64_t bytes = 0;
    for (;;) {
        if (auto c = cancel_.check(); !c) return c;
        // From the file's start whatever the descriptor's position, which stays the caller's.
        const long n = detail::read_at(fd, chunk_.data(), chunk_.size(), bytes);
        if (n < 0) return io_fail(errno);
        if (n == 0) break;
        const std::size_t got = static_cast<std::size_t>(n);
        hash.update(chunk_.data(), got);
        if (!out && held.size() + got <= kHeldResource) {
            held.append(chunk_.data(), got);
        } else {
            if (!out) {
                auto name = base::new_uuid_v4();
                if (!name) return std::unexpected(AppError::from_io_error(name.error()));
                part = resources / (*name + ".part");
                out = base::UniqueFd(
                    ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
                if (!out) {
                    const int e = errno;
                    part.clear();
                    return io_fail(e);
                }
                if (const int e = detail::write_all(out.get(), held.data(), held.size()); e != 0)
                    return io_fail(e);
                held = {};
            }
            if (const int e = detail::write_all(out.get(), chunk_.data(), got); e != 0)
                return io_fail(e);
        }
        bytes += static_cast<std::uint64_t>(n);
    }
    // Not flushed one by one: a flush per small file costs a journal commit each, which made
    // resources the slowest part of an import. finish() flushes the whole package once, before
    // the manifest that vouches for it is written.
    if (out) {
        if (const int e = out.close(); e != 0) return io_fail(e);
    }
    auto hashed = hash.finish_hex();
    if (!hashed) return std::unexpected(AppError::from_io_error(hashed.error()));
    const std::string digest = std::move(*hashed);

    auto by_key =
        resource_statement(resource_by_key_, "SELECT sha256 FROM resources WHERE folded_key=?1");
    if (!by_key) return fail_db(std::move(by_key.error()));
    auto stored =
        (*by_key)->query_row([](const Row& row) { return sqlite_row_get_string(row, 0); }, folded);
    if (stored) {
        if (*stored == digest) return {};
        return model::fail(model::code::ambiguous_resource,
                           "Ресурсы с одинаковым именем содержат разные данные");
    }
    if (!stored.error().is_no_rows()) return fail_db(std::move(stored.error()));

    // One file per content: a row that names it means its file is written or on its way.
    auto by_id =
        resource_statement(resource_by_id_, "SELECT 1 FROM resources WHERE resource_id=?1 LIMIT 1");
    if (!by_id) return fail_db(std::move(by_id.error()));
    auto known =
        (*by_id)->query_row([](const Row& row) { return sqlite_row_get_int(row, 0); }, digest);
    if (!known && !known.error().is_no_rows()) return fail_db(std::move(known.error()));
    if (!known) {
        if (!part.empty()) {
            if (::rename(part.c_str(), (resources / digest).c_str()) != 0) return io_fail(errno);
            part.clear();
        } else if (const int e = files_->put(digest, std::move(held)); e != 0) {
            return io_fail(e);
        }
    }

    const std::string_view mime = resource_mime_type(key);
    auto size = to_sql_integer(bytes);
    if (!size) return std::unexpected(std::move(size.error()));
    auto insert =
        resource_statement(resource_insert_, "INSERT INTO resources VALUES(?1,?2,?3,?4,?5,?6)");
    if (!insert) return fail_db(std::move(insert.error()));
    auto inserted = (*insert)->execute(canonical, folded, digest, mime, *size, digest);
    if (!inserted) return fail_db(std::move(inserted.error()));
    return {};
}

// `slot`, prepared on first use.
DbResult<Statement*> PackageWriter::resource_statement(Statement& slot, std::string_view sql) {
    if (slot.raw() == nullptr) {
        auto stmt = conn_.prepare_persistent(sql);
        if (!stmt) return db_fail(std::move(stmt.error()));
        slot = std::move(*stmt);
    }
    return &slot;
}

Result<void> PackageWriter::assign_entry_ids() {
    ids_.assign(static_cast<std::size_t>(entries_), {});
    std::vector<bool> matched(ids_.size(), false);
    if (remap_) {
        if (auto r = detail::remap_identities(conn_, ids_, matched); !r) return r;
    }
    return detail::assign_fresh_ids(ids_, matched);
}

// Every staged entry into the package tables, front to back, under its final id.
Result<void> PackageWriter::write_tables(
    std::vector<std::unique_ptr<detail::EarlyTableCheck>>& early) {
    const fs::path content = staging_ / kContentFile;
    const bool ahead = detail::EarlyTableCheck::available();
    auto size = [&]() -> std::uint64_t {
        std::error_code ec;
        const auto bytes = fs::file_size(content, ec);
        return ec ? 0 : bytes;
    };
    auto check = [&](const char* table) {
        if (ahead) {
            early.push_back(
                std::make_unique<detail::EarlyTableCheck>(content, size(), table, cancel_));
        }
    };
    // The headwords, and the zones with the links, are built beside `entries`, each group in a
    // file of its own, from the same definitions.
    auto schema = schema_of({"headwords"});
    if (!schema) return std::unexpected(std::move(schema.error()));
    SideBuild headwords(staging_ / "headwords.sqlite.part", std::move(*schema),
                        detail::kFillHeadwords, *staged_, ids_, cancel_);
    schema = schema_of({"zones", "links"});
    if (!schema) return std::unexpected(std::move(schema.error()));
    SideBuild others(staging_ / "zones.sqlite.part", std::move(*schema), detail::kFillOtherTables,
                     *staged_, ids_, cancel_);

    auto r = conn_.execute_batch(detail::kWriteEntries);
    tables_->unregister(conn_.handle());
    if (!r) {
        if (tables_->error() != 0) return io_fail(tables_->error());
        if (tables_->orphan())
            return model::fail(model::code::invalid_parent, detail::message::parent_missing);
        return fail_db(std::move(r.error()));
    }
    check("entries");
    if (auto built = headwords.wait(); !built) return built;
    if (auto copied = copy_tables(headwords.file(), detail::kCopyHeadwords); !copied) {
        return copied;
    }
    check("headwords");
    if (auto indexed = conn_.execute_batch(detail::kWriteIdentityIndex); !indexed) {
        return fail_db(std::move(indexed.error()));
    }
    if (ahead) {
        detail::EarlyTableCheck::IndexForm identity{"entry_identity",
                                                    {"identity_key", "fingerprint"}};
        early.push_back(std::make_unique<detail::EarlyTableCheck>(content, size(), "entries",
                                                                  std::move(identity), cancel_));
    }
    if (auto built = others.wait(); !built) return built;
    return copy_tables(others.file(), detail::kCopyOtherTables);
}

// The CREATE statements of `tables` and of their indexes, as the package holds them.
Result<std::string> PackageWriter::schema_of(std::initializer_list<std::string_view> tables) {
    auto stmt = conn_.prepare(
        "SELECT sql FROM sqlite_schema WHERE tbl_name=?1 AND sql IS NOT NULL ORDER BY rowid");
    if (!stmt) return fail_db(std::move(stmt.error()));
    std::string out;
    for (const auto table : tables) {
        if (auto bound = stmt->bind(table); !bound) return fail_db(std::move(bound.error()));
        auto rows = stmt->for_each_row([&](const Row& row) -> DbResult<void> {
            auto sql = sqlite_row_get_string(row, 0);
            if (!sql) return db_fail(std::move(sql.error()));
            out += *sql;
            out += ";";
            return {};
        });
        if (!rows) return fail_db(std::move(rows.error()));
    }
    return out;
}

// The tables of a side build's file into the package (statements `copy`, on the file attached
// as wm_side).
Result<void> PackageWriter::copy_tables(const fs::path& file, std::string_view copy) {
    {
        auto attach = conn_.prepare("ATTACH ?1 AS wm_side");
        if (!attach) return fail_db(std::move(attach.error()));
        // Absolute, so that SQLite never takes the name for a URI.
        if (auto r = attach->execute(fs::absolute(file).string()); !r) {
            return fail_db(std::move(r.error()));
        }
    }
    auto copied = conn_.execute_batch(copy);
    if (!copied) (void)conn_.execute_batch("ROLLBACK;");
    auto detached = conn_.execute_batch("DETACH wm_side;");
    if (!copied) return fail_db(std::move(copied.error()));
    if (!detached) return fail_db(std::move(detached.error()));
    return {};
}

Result<FinishedPackage> PackageWriter::finish() && {
    auto result = write_package();
    // Whatever the outcome, nothing is written into the folder once finish has returned: its
    // owner may discard it at once.
    files_->stop();
    // The cancel handler stops a running statement, which then fails as SQLite's interruption:
    // that failure is the cancellation.
    if (!result && cancel_.is_cancelled()) {
        return std::unexpected(CancelToken::cancelled_error());
    }
    return result;
}

Result<FinishedPackage> PackageWriter::write_package() {
    if (auto c = cancel_.check(); !c) return std::unexpected(std::move(c.error()));
    if (entries_ == 0)
        return model::fail(model::code::empty_dictionary, "Словарь не содержит статей");
    conn_.install_cancel_handler(cancel_, 500);
    resource_by_key_.finalize();
    resource_by_id_.finalize();
    resource_insert_.finalize();
    chunk_ = {};
    // Every entry staged, and the look-ups done with.
    if (const int e = queue_->drain(); e != 0) return io_fail(e);
    queue_.reset();
    index_.reset();
    if (const int e = staged_->seal(); e != 0) return io_fail(e);

    // Identity remap: commit what is pending, then decide every entry's final id. From here on
    // SQLite's sorts (the remap's two sides, the index builds) run on helper threads; the last
    // batch of the table writing turns them off again.
    if (auto r = conn_.execute_batch("PRAGMA threads=4; COMMIT; BEGIN IMMEDIATE;"); !r) {
        return fail_db(std::move(r.error()));
    }
    tables_ = std::make_unique<detail::StagedTables>(*staged_, ids_);
    if (const int rc = tables_->register_on(conn_.handle()); rc != SQLITE_OK) {
        return fail_db(DatabaseFailure::from_sqlite(rc, conn_.handle()));
    }
    if (auto r = assign_entry_ids(); !r) return std::unexpected(std::move(r.error()));
    if (auto r = conn_.execute_batch("COMMIT;"); !r) return fail_db(std::move(r.error()));
    // The structural checks of the largest tables, started as each is committed. Declared
    // before anything that refers to them, so that they go last on every path.
    std::vector<std::unique_ptr<detail::EarlyTableCheck>> early;
    if (auto r = write_tables(early); !r) return std::unexpected(std::move(r.error()));

    if (auto r = conn_.execute("INSERT INTO metadata VALUES('package',?1)",
                               detail::package_metadata_json(metadata_));
        !r) {
        return fail_db(std::move(r.error()));
    }
    std::uint64_t resources = 0;
    {
        auto stmt = conn_.prepare("SELECT COUNT(*) FROM resources");
        if (!stmt) return fail_db(std::move(stmt.error()));
        auto count = query_count_row(*stmt);
        if (!count) return fail_db(std::move(count.error()));
        resources = *count;
    }
    if (auto r = conn_.execute_batch("PRAGMA optimize;"); !r) return fail_db(std::move(r.error()));
    // The resource files were written meanwhile; the checks and the flush below need them all.
    if (const int e = files_->drain(); e != 0) return io_fail(e);

    if (auto r = conn_.close(); !r) {
        return model::fail(model::code::database_error, "Не удалось закрыть базу пакета: SQLite");
    }

    const fs::path content = staging_ / kContentFile;
    // Nothing changes the file from here on: the rest of its structural checks (those of the
    // largest tables already run) and the verification's own reading of its size and digest
    // start now and run beside the flush, the digest and the manifest; the verification below
    // takes their results and reports failures in its own order.
    std::uint64_t content_size = 0;
    if (struct stat closed{}; ::stat(content.c_str(), &closed) == 0) {
        content_size = static_cast<std::uint64_t>(closed.st_size);
    }
    std::vector<detail::EarlyTableCheck*> checked;
    for (auto& e : early)
        checked.push_back(e.get());
    detail::StructureCheck structure(content, content_size, cancel_, std::move(checked));
    // The tables were committed without waiting for the disk; this one flush makes the file
    // durable before the manifest that vouches for it exists. It runs beside the digest, which
    // reads the same (final) bytes from memory.
    int flushed = 0;
    auto flush = [&] {
        base::UniqueFd fd(::open(content.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            flushed = errno;
        } else if (::fsync(fd.get()) != 0) {
            flushed = errno;
        } else if (::syncfs(fd.get()) != 0) {
            // Everything else the package holds (the resource files) in one flush of the file
            // system.
            flushed = errno;
        } else {
            flushed = fd.close();
        }
    };
    auto flusher = base::spawn("wordmere-flush", flush);
    if (!flusher) flush();  // no thread to be had: flushed now
    // The staged rows go once the checks and the flush are under way.
    const Release released(std::move(tables_), std::move(staged_), std::move(ids_));
    auto digest = file_sha256_hex_cancellable(content, &cancel_);
    if (flusher) (void)flusher->wait();
    if (flushed != 0) return io_fail(flushed);
    if (!digest) return std::unexpected(std::move(digest.error()));
    struct stat st {};
    if (::stat(content.c_str(), &st) != 0) return io_fail(errno);

    model::PackageManifest manifest;
    manifest.schema_version = 1;
    manifest.normalization_version = std::string(kNormalizationVersion);
    manifest.package = metadata_;
    manifest.content_sha256 = std::move(*digest);
    manifest.content_bytes = static_cast<std::uint64_t>(st.st_size);
    manifest.entries = entries_;
    manifest.resources = resources;

    {
        const fs::path path = staging_ / kManifestFile;
        base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd) return io_fail(errno);
        const std::string text = detail::manifest_pretty_json(manifest);
        if (const int e = detail::write_all(fd.get(), text.data(), text.size()); e != 0) {
            return io_fail(e);
        }
        if (::fsync(fd.get()) != 0) return io_fail(errno);
        if (const int e = fd.close(); e != 0) return io_fail(e);
    }
    // The package's folders hold new names (the database, resources, the manifest).
    (void)detail::sync_folder(staging_ / kResourcesFolder);
    (void)detail::sync_folder(staging_);

    {
        auto reader = PackageReader::open(staging_);
        if (!reader) return std::unexpected(std::move(reader.error()));
        if (auto r = detail::verify_package_content_with(*reader, cancel_, structure); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    return FinishedPackage{staging_, std::move(manifest)};
}

}  // namespace wordmere::storage
