/*
 * Turns a dictionary package into an .mdx and an .mdd and answers the host with their names, sizes
 * and digests. Articles go through the spool in package order while the writer collects their
 * keys, sizes and offsets; the writer then sorts the keys and calls back through
 * RecordSource::read to fetch the bytes in key order. The number stored as a key's `source`
 * belongs to the source that reads it: a spool offset for articles, an index into the resource
 * list for the .mdd. The spool has to be flushed before the writer reads it. One tick function
 * runs through the long steps, so a cancel can end them, and a guard then removes the output.
 */
#include "export_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>

#include "wordmere/article/article_css.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/worker_kit/session.hpp"
#include "wordmere/worker_kit/worker_program.hpp"
#include "wordmere/worker_kit/write_failure.hpp"

namespace wordmere::export_mdict {

namespace {

namespace fs = std::filesystem;
using contracts::wire::ExportResultV1;
using contracts::wire::OutboxRefV1;

// Also sets how often add_entries calls its tick: once a page, so a cancel waits for at most this
// many entries.
constexpr std::uint32_t kPageEntries = 256;
// 1 MiB. It is a flush threshold and not a cap: put() still takes a single article larger than
// this.
constexpr std::size_t kSpoolBuffer = 1 << 20;
constexpr std::string_view kLinkPrefix = "@@@LINK=";
constexpr std::string_view kStylesheetName = "converter.css";
// The package keeps resource keys in the form an .mdd uses: "\" before every part.
constexpr std::string_view kStylesheetKey = "\\converter.css";
// The source of the built-in stylesheet among the resources of the .mdd.
constexpr std::uint64_t kBuiltinStylesheet = UINT64_MAX;

model::AppError start_invalid() {
    return model::AppError::make(model::code::exporter_start_invalid,
                                 "Некорректное сообщение начала экспорта");
}

model::AppError package_unreadable() {
    return model::AppError::make(model::code::exporter_package_unreadable,
                                 "Не удалось прочитать словарь для экспорта");
}

// The output could not be written: with errno's cause, a full disk named as such.
model::AppError output_failed(int error_number = 0) {
    return worker_kit::write_failure(error_number,
                                     model::AppError::make(model::code::exporter_output_failed,
                                                           "Не удалось записать файл MDict"));
}

// A cancel the host sent is confirmed with "cancelled", the one code of the core's a worker
// answers with: any other would end the export as failed whenever it reached the host before the
// host's own check of its token.
model::AppError exporter_cancelled() {
    return model::AppError::make(model::code::cancelled, "Экспорт отменён");
}

// A date such as "2024-03-09", ten characters and a NUL. If it cannot be formatted the result is
// empty, and header_xml then leaves the CreationDate attribute out.
std::string today_utc() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[16];
    if (std::strftime(text, sizeof text, "%Y-%m-%d", &tm) == 0) return {};
    return text;
}

// Appends exactly `length` bytes from position `at` to `out`, or fails and cuts `out` back to the
// size it came with, so a caller never sees half a piece. pread takes its own position and leaves
// the descriptor's alone, so reads may come in any order.
model::Result<void> read_exact(int fd, std::uint64_t at, std::uint64_t length, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, out.data() + start + done, length - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before `length` bytes were there. It counts as a failure,
        // since the sizes are already fixed in the key and record indexes.
        if (n <= 0) {
            out.resize(start);
            return std::unexpected(package_unreadable());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The articles, written once in package order to an unnamed file beside the output and read back
// in key order: the file has no name, so nothing of it can remain in the folder.
class Spool final : public RecordSource {
  public:
    static model::Result<Spool> create(const fs::path& folder) {
        base::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!fd) {
            // A file system without unnamed files: a named one, unlinked at once.
            std::string name = (folder / ".wordmere-export-XXXXXX").string();
            // mkostemp writes the chosen name over the X's, hence the mutable string; the unlink
            // that follows needs that final name. The open descriptor keeps the file alive after
            // its name is gone.
            fd.reset(::mkostemp(name.data(), O_CLOEXEC));
            if (!fd) return std::unexpected(output_failed(errno));
            ::unlink(name.c_str());
        }
        return Spool(std::move(fd));
    }

    // Where the record starts in the spool.
    model::Result<std::uint64_t> append(std::string_view a, std::string_view b = {}) {
        // size_ counts the bytes still in the buffer too, so this is the final file offset even
        // before a flush. Appending "abc" to an empty spool returns 0 and the next record starts
        // at 4, the closing NUL being part of the record.
        const std::uint64_t at = size_;
        if (auto w = put(a); !w) return std::unexpected(w.error());
        if (auto w = put(b); !w) return std::unexpected(w.error());
        // The length is given by hand: a string_view made from "\0" alone would be empty and the
        // record would lose its terminator.
        if (auto w = put(std::string_view("\0", 1)); !w) return std::unexpected(w.error());
        return at;
    }

    // Has to run after the last append and before the first read, because read() goes to the
    // descriptor and does not look into buffer_. The loop is there because write may take fewer
    // bytes than it was given.
    model::Result<void> flush() {
        std::string_view rest = buffer_;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(output_failed(errno));
            if (n == 0) return std::unexpected(output_failed());
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        buffer_.clear();
        return {};
    }

    model::Result<void> read(const MdictKey& key, std::uint64_t offset, std::uint64_t length,
                             std::string& out) override {
        // key.source is where the record starts in the spool and `offset` counts from there.
        // read_exact reports an unreadable package, which would mislead here: these bytes are the
        // export's own, so the error is replaced.
        if (auto r = read_exact(fd_.get(), key.source + offset, length, out); !r) {
            return std::unexpected(output_failed());
        }
        return {};
    }

  private:
    explicit Spool(base::UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kSpoolBuffer); }

    // Flushes first when the new bytes would push the buffer past its limit, then appends whatever
    // the size. A piece larger than the limit therefore grows the buffer for a while and leaves
    // with the next flush.
    model::Result<void> put(std::string_view bytes) {
        size_ += bytes.size();
        if (buffer_.size() + bytes.size() > kSpoolBuffer) {
            if (auto f = flush(); !f) return f;
        }
        buffer_.append(bytes);
        return {};
    }

    base::UniqueFd fd_;
    std::string buffer_;
    std::uint64_t size_ = 0;
};

// The package's resource files, each opened once while its bytes are copied.
class ResourceRecords final : public RecordSource {
  public:
    // Keeps references to both arguments, so the package and the list must outlive this object,
    // and the list must keep its order: the keys hold indexes into it.
    ResourceRecords(storage::PackageReader& package,
                    const std::vector<storage::PackageResource>& resources)
        : package_(package), resources_(resources) {}

    model::Result<void> read(const MdictKey& key, std::uint64_t offset, std::uint64_t length,
                             std::string& out) override {
        // Tested before anything else, since this value is a marker and no index into resources_.
        if (key.source == kBuiltinStylesheet) {
            out.append(article::builtin_article_stylesheet().substr(offset, length));
            return {};
        }
        // A large resource is read in several pieces, one call after another, and these share the
        // open file. open_ is tested as well as the index, because open_index_ starts at 0, which
        // is also the index of the first resource.
        if (!open_ || open_index_ != key.source) {
            // Let go before the next one is opened, so at most one resource file is held at a
            // time. If opening fails, open_ stays empty and the old index cannot match by mistake.
            open_.reset();
            auto opened =
                storage::open_package_resource(package_, resources_[key.source].resource_id);
            if (!opened) return std::unexpected(package_unreadable());
            open_.emplace(std::move(*opened));
            open_index_ = key.source;
        }
        return read_exact(open_->fd(), offset, length, out);
    }

  private:
    storage::PackageReader& package_;
    const std::vector<storage::PackageResource>& resources_;
    std::optional<storage::ResourceFile> open_;
    std::uint64_t open_index_ = 0;
};

// Compares without regard to the case of ASCII letters, so "\Converter.CSS" counts as the
// stylesheet. The length check comes first and keeps the index within kStylesheetKey.
bool is_stylesheet_key(std::string_view key) {
    if (key.size() != kStylesheetKey.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kStylesheetKey[i]) return false;
    }
    return true;
}

// Whether the article names the stylesheet already (in any case of its letters, as the check
// of the .mdd compares it).
bool links_stylesheet(std::string_view html) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // Only the article's characters are lowered; kStylesheetName has to stay in lower case or
    // nothing would match.
    return std::search(html.begin(), html.end(), kStylesheetName.begin(), kStylesheetName.end(),
                       [&](char a, char b) { return lower(a) == b; }) != html.end();
}

// The first headword the entry is known by: its first primary one.
const std::string& entry_key(const model::ImportedEntry& entry) {
    // Falls back in steps: a primary headword, else the first headword of whatever kind, else the
    // display headword. The result refers into `entry` and lives no longer than it does.
    for (const auto& h : entry.headwords)
        if (h.kind == model::HeadwordKind::primary) return h.text;
    if (!entry.headwords.empty()) return entry.headwords.front().text;
    return entry.display_headword;
}

// Walks the package a page at a time, so one page of articles is in memory and not the whole
// dictionary. For each entry it spools the article, registers it, then does the same for the
// redirects. The size given to the writer has to equal the bytes appended to the spool, or the
// records after it would be cut at the wrong places.
model::Result<void> add_entries(storage::PackageReader& package, MdictWriter& mdx, Spool& spool,
                                const WriteTick& tick) {
    std::optional<std::int64_t> after;
    std::vector<std::string> written;
    for (;;) {
        auto page = package.entries_page(after, kPageEntries);
        if (!page) return std::unexpected(package_unreadable());
        if (page->empty()) break;
        for (const auto& stored : *page) {
            const model::ImportedEntry& entry = stored.entry;
            const std::string& key = entry_key(entry);
            const bool linked = links_stylesheet(entry.html);
            auto at = spool.append(linked ? std::string_view() : kStylesheetLink, entry.html);
            if (!at) return std::unexpected(at.error());
            // The same parts append() wrote, with 1 for the NUL. For 100 bytes of HTML without the
            // link, whose text is 61 bytes, this gives 61 + 100 + 1 = 162; with the link already
            // present, 101.
            const std::uint64_t size =
                (linked ? 0 : kStylesheetLink.size()) + entry.html.size() + 1;
            if (auto a = mdx.add(key, size, *at); !a) return a;
            // Every further headword leads to the article.
            written.assign(1, key);
            // `written` starts with the article's own key, so a repeated headword gives no second
            // redirect and none points at itself. Headwords "run" (primary), "ran", "run" give one
            // article under "run" and one redirect from "ran". The list begins anew for each
            // entry, so two entries may share a headword.
            for (const auto& h : entry.headwords) {
                if (std::find(written.begin(), written.end(), h.text) != written.end()) continue;
                written.push_back(h.text);
                auto link = spool.append(kLinkPrefix, key);
                if (!link) return std::unexpected(link.error());
                // The redirect's size follows the same rule as an article's: for the key "run" it
                // is 8 + 3 + 1 = 12 bytes.
                if (auto a = mdx.add(h.text, kLinkPrefix.size() + key.size() + 1, *link); !a) {
                    return a;
                }
            }
        }
        // The next page starts after the last entry seen. Without this step the loop would ask for
        // the same page again and not end.
        after = page->back().source_order;
        if (auto t = tick(); !t) return t;
    }
    // The last records may still be in the buffer, and the writer is about to read them through
    // the descriptor.
    return spool.flush();
}

model::Result<OutboxRefV1> describe_file(const fs::path& path, std::string ordinal,
                                         std::string type, const WriteTick& tick) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(output_failed());
    // The digest's stop callback can answer only yes or no, so the tick's error is kept here. When
    // the digest fails, this tells a cancel or a lost session from a file that could not be read.
    std::optional<model::AppError> stopped;
    base::FdDigestOptions options;
    options.stop = [&] {
        auto t = tick();
        if (!t) stopped = t.error();
        return !t;
    };
    auto digest = base::sha256_of_fd(fd.get(), options);
    if (!digest) return std::unexpected(stopped ? *stopped : output_failed());
    // The reference carries the bare file name, not the full path; size and digest come from the
    // same pass over the file.
    return OutboxRefV1{path.filename().string(), digest->bytes, digest->hex, std::move(ordinal),
                       std::move(type)};
}

// Removes what an export wrote unless it finished.
struct OutputGuard {
    std::vector<fs::path> files;
    // False until the very end, so each early return in run_mdict_export cleans up without code of
    // its own.
    bool keep = false;
    ~OutputGuard() {
        if (keep) return;
        for (const auto& f : files) {
            // The overload with an error code does not throw on a file system error, which matters
            // in a destructor; a path that was never created is no error either.
            std::error_code ignored;
            fs::remove(f, ignored);
        }
    }
};

model::Result<fs::path> path_member(const nlohmann::json& body, std::string_view name) {
    auto it = body.find(name);
    if (it == body.end()) return std::unexpected(start_invalid());
    auto native = json::from_value<contracts::wire::NativePathV1>(*it);
    if (!native) return std::unexpected(start_invalid());
    // An error from this conversion is passed on as it is, while the two checks above answer with
    // start_invalid.
    auto path = contracts::wire::NativePathV1::to_path(*native);
    if (!path) return std::unexpected(path.error());
    return std::move(*path);
}

model::Result<std::string> text_member(const nlohmann::json& body, std::string_view name) {
    auto it = body.find(name);
    // Checks the type only; an empty string is accepted here and is left to the comparison with
    // the manifest.
    if (it == body.end() || !it->is_string()) return std::unexpected(start_invalid());
    return it->get<std::string>();
}

}  // namespace

model::Result<ExportRequest> parse_export_start(const nlohmann::json& body) {
    if (!body.is_object()) return std::unexpected(start_invalid());
    ExportRequest out;
    auto package = path_member(body, "package");
    if (!package) return std::unexpected(package.error());
    out.package = std::move(*package);
    auto output = path_member(body, "output");
    if (!output) return std::unexpected(output.error());
    out.output = std::move(*output);
    // Pairs each member's name with the field it fills. The first missing or non-string member
    // ends the parse, so a request is returned with its fields filled or not at all.
    for (auto [name, field] : {std::pair{"dictionary_id", &out.dictionary_id},
                               std::pair{"dictionary_version", &out.dictionary_version},
                               std::pair{"content_sha256", &out.content_sha256}}) {
        auto text = text_member(body, name);
        if (!text) return std::unexpected(text.error());
        *field = std::move(*text);
    }
    return out;
}

model::Result<ExportResultV1> run_mdict_export(const ExportRequest& request,
                                               const WriteTick& tick) {
    auto package = storage::PackageReader::open(request.package);
    if (!package) return std::unexpected(package_unreadable());
    const model::PackageManifest& manifest = package->manifest();
    // Checked before anything is written: the host asked for one exact content, and a package with
    // the same id but another version or digest is refused.
    if (manifest.package.dictionary_id != request.dictionary_id ||
        manifest.package.dictionary_version != request.dictionary_version ||
        manifest.content_sha256 != request.content_sha256) {
        return model::fail(model::code::exporter_package_mismatch,
                           "Пакет не соответствует экспортируемому словарю");
    }
    MdictHeaderText header{manifest.package.metadata.title, manifest.package.metadata.description,
                           today_utc()};

    OutputGuard guard;
    const fs::path mdx_path = request.output / "dictionary.mdx";
    const fs::path mdd_path = request.output / "dictionary.mdd";
    {
        // The inner block ends the life of the spool and of the .mdx keys before the .mdd is
        // begun, which gives back their disk space and memory.
        auto spool = Spool::create(request.output);
        if (!spool) return std::unexpected(spool.error());
        MdictWriter mdx(MdictKind::Mdx);
        if (auto added = add_entries(*package, mdx, *spool, tick); !added) {
            return std::unexpected(added.error());
        }
        // The count includes redirects, but those come only after their article, so zero means no
        // entries. Tested before the path is handed to the guard, when no output file exists yet.
        if (mdx.size() == 0) {
            return model::fail(model::code::exporter_package_empty, "В словаре нет статей");
        }
        // Registered before the write, so that a file left half written by an error or a cancel is
        // removed as well.
        guard.files.push_back(mdx_path);
        if (auto w = mdx.write(mdx_path, header, *spool, tick); !w) {
            return std::unexpected(w.error());
        }
    }

    auto resources = package->all_resources();
    if (!resources) return std::unexpected(package_unreadable());
    MdictWriter mdd(MdictKind::Mdd);
    bool has_stylesheet = false;
    for (std::size_t i = 0; i < resources->size(); ++i) {
        const auto& r = (*resources)[i];
        has_stylesheet = has_stylesheet || is_stylesheet_key(r.key);
        // The index `i` becomes the key's source, and ResourceRecords uses it to find the resource
        // again after the writer has sorted the keys.
        if (auto a = mdd.add(r.key, r.bytes, i); !a) return std::unexpected(a.error());
    }
    // A stylesheet from the package wins over the built-in one. With the built-in one as a
    // fallback, the .mdd has at least one key even when the package has no resources.
    if (!has_stylesheet) {
        // The articles' own look, for readers that show MDict files elsewhere.
        const auto sheet = article::builtin_article_stylesheet();
        if (auto a = mdd.add(std::string(kStylesheetKey), sheet.size(), kBuiltinStylesheet); !a) {
            return std::unexpected(a.error());
        }
    }
    ResourceRecords records(*package, *resources);
    guard.files.push_back(mdd_path);
    MdictHeaderText mdd_header = header;
    // The .mdd repeats the title and the date; the description is carried by the .mdx alone.
    mdd_header.description.clear();
    if (auto w = mdd.write(mdd_path, mdd_header, records, tick); !w) {
        return std::unexpected(w.error());
    }

    // Taken after both writes have finished and closed their files, so the digests are of the
    // final bytes, patched record index included.
    auto mdx_ref = describe_file(mdx_path, "1", "mdx", tick);
    if (!mdx_ref) return std::unexpected(mdx_ref.error());
    auto mdd_ref = describe_file(mdd_path, "2", "mdd", tick);
    if (!mdd_ref) return std::unexpected(mdd_ref.error());
    // Set after the last step that can fail: a cancel during the second digest still removes both
    // files.
    guard.keep = true;
    return ExportResultV1{std::move(*mdx_ref), std::move(*mdd_ref)};
}

nlohmann::json export_result_json(const ExportResultV1& result) {
    auto ref = [](const OutboxRefV1& r) {
        nlohmann::json out = nlohmann::json::object();
        out["path"] = r.path;
        out["bytes"] = r.bytes;
        out["sha256"] = r.sha256;
        out["ordinal"] = r.ordinal;
        out["type"] = r.type;
        return out;
    };
    nlohmann::json out = nlohmann::json::object();
    out["mdx"] = ref(result.mdx);
    out["mdd"] = ref(result.mdd);
    return out;
}

// Runs the session in order: handshake, parse, export, answer. A failure sends one "fail" message
// and exits with 1; 0 means the complete message was sent. The result of sending a failure is
// dropped, as the exit code is 1 either way.
int export_worker_main(int argc, const char* const* argv) {
    return worker_kit::run_worker_program(argc, argv, [](worker_kit::WorkerSession& session) {
        auto start = session.handshake("export_contract", {"start_export"});
        if (!start) {
            (void)session.fail(session.cancelled() ? exporter_cancelled() : start.error());
            return 1;
        }
        auto request = parse_export_start(start->body);
        if (!request) {
            (void)session.fail(request.error());
            return 1;
        }
        // Asks for the cancel state after session.tick(), so a cancel noticed during that call
        // stops the work at this tick and not at the next.
        const WriteTick tick = [&]() -> model::Result<void> {
            if (auto t = session.tick(); !t) return t;
            if (session.cancelled()) return std::unexpected(exporter_cancelled());
            return {};
        };
        auto result = run_mdict_export(*request, tick);
        if (!result) {
            (void)session.fail(session.cancelled() ? exporter_cancelled() : result.error());
            return 1;
        }
        return session.complete(export_result_json(*result)) ? 0 : 1;
    });
}

}  // namespace wordmere::export_mdict
