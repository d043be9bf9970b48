/*
 * Turns one staged MDict set into a series of outbox messages for the Core. Run::go hashes the
 * sources and announces their fingerprints, then sends the metadata, the entries of the MDX, the
 * files of the MDD volumes, the style sheets and a closing finish, in that order. Entries and
 * resources go out one at a time instead of being gathered first. A single bad record becomes a
 * counted warning, while a source that cannot be opened or walked, a failed send or a cancel ends
 * the run with an error handed up through model::Result.
 */
#include "mdx_import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <unordered_set>

#include "html_scan.hpp"
#include "wordmere/article/html_escape.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/mdx/mdict.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/storage/package_format.hpp"
#include "wordmere/worker_kit/outbox_writer.hpp"
#include "wordmere/worker_kit/resource_key.hpp"
#include "wordmere/worker_kit/worker_program.hpp"

namespace wordmere::import_mdx {

namespace {

namespace fs = std::filesystem;
using worker_kit::OutboxWriter;

// Matched byte for byte at the very start of a record, so leading white space or another letter
// case makes the record an ordinary article.
constexpr std::string_view kLinkPrefix = "@@@LINK=";

// Used to match file extensions, so "Demo.MDD" counts as ".mdd". The cast matters because
// std::tolower is undefined for negative char values, which UTF-8 bytes can be.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The message names the file without its folder; the parser's own reason travels separately in the
// details.
model::AppError mdict_error(const mdx::MdictError& error, const fs::path& path) {
    auto out = model::AppError::make(model::code::importer_mdict_unreadable,
                                     "Не удалось прочитать файл MDict " + path.filename().string());
    out.details = nlohmann::json::object({{"reason", std::string(error.message())}});
    return out;
}

model::AppError unreadable(const fs::path& path) {
    return model::AppError::make(model::code::importer_source_unreadable,
                                 "Не удалось прочитать файл " + path.filename().string());
}

// SHA-256 and size of a staged file, hashed with heartbeats in between.
model::Result<worker_kit::SourceFingerprint> fingerprint(const fs::path& path,
                                                         worker_kit::WorkerSession& session) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(unreadable(path));
    base::FdDigestOptions options;
    // Called while the file is being hashed: the tick keeps the session alive, and returning true
    // stops the hash early.
    options.stop = [&] {
        (void)session.tick();
        return session.cancelled();
    };
    auto digest = base::sha256_of_fd(fd.get(), options);
    // A stopped hash and a failed read both arrive here as a missing digest, so the session is
    // asked which of the two it was.
    if (!digest) {
        if (session.cancelled()) return std::unexpected(worker_kit::cancelled_by_host());
        return std::unexpected(unreadable(path));
    }
    return worker_kit::SourceFingerprint{path, digest->hex, digest->bytes};
}

// Attribute escaping serves for element text too, so the redirect's href and its visible label
// share this one helper.
std::string escape_html(std::string_view text) {
    std::string out;
    article::append_escaped_attribute(out, text);
    return out;
}

std::string encode_target(std::string_view target) {
    std::string out;
    for (char c : target) {
        if (c == '%' || c == '#' || c == '?' || static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            // High half first, then low: '#' is 0x23, which gives digits 2 and 3.
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        } else {
            out.push_back(c);
        }
    }
    return escape_html(out);
}

// The state of one import. It keeps references to the start request and the session, so both must
// outlive it, and its counters and folded names are not reset, so one object serves one call of
// go().
class Run {
  public:
    Run(const worker_kit::StartRequest& start, worker_kit::WorkerSession& session)
        : start_(start), session_(session), out_(session, start.job_root) {}

    model::Result<ImportCounts> go();

  private:
    // Counts the warning and sends it under the main file's name, even when an MDD volume caused
    // it. An error returned from here means that the send failed, so callers must stop and not
    // carry on as after a plain warning.
    model::Result<void> warn(std::string code, std::string message) {
        ++warnings_;
        return out_.diagnostic(
            {std::move(code), std::move(message), start_.main.filename().string(), std::nullopt});
    }
    model::Result<void> entries(mdx::MdictFile& file);
    model::Result<void> resources_of(const fs::path& mdd);
    model::Result<void> resource(std::string key, std::string_view bytes);

    const worker_kit::StartRequest& start_;
    worker_kit::WorkerSession& session_;
    OutboxWriter out_;
    // Folded keys of the resources accepted so far, shared by all MDD volumes and style sheets of
    // the run.
    std::unordered_set<std::string> folded_;
    std::uint64_t warnings_ = 0;
};

// The one way into the outbox for MDD files and style sheets. The name is normalised before it is
// checked and folded, so "\img\a.png" is judged and stored as "img/a.png". A refused name gives a
// warning; a repeated one is dropped without any and still counts as success.
model::Result<void> Run::resource(std::string key, std::string_view bytes) {
    key = worker_kit::normal_resource_name(key);
    if (!worker_kit::is_safe_resource_key(key)) {
        return warn("mdx_resource_skipped", "Недопустимое имя ресурса: " + key);
    }
    // The first of two names that fold alike wins, as MDD volumes are read in order.
    if (!folded_.insert(storage::fold_resource_key(key)).second) return {};
    return out_.resource(key, bytes);
}

// Sends the MDX records in file order, redirects and articles alike, and stops at the first record
// that cannot be read.
model::Result<void> Run::entries(mdx::MdictFile& file) {
    const std::string source_name = start_.main.filename().string();
    const std::uint64_t total = file.layout.entry_count;
    mdx::MdxEntryIter it(file);
    std::uint64_t n = 0;
    auto last_report = std::chrono::steady_clock::now();
    for (;;) {
        if (session_.cancelled()) return std::unexpected(worker_kit::cancelled_by_host());
        // Two levels of result: the outer one fails on a read error, the inner one is empty at the
        // end of the file.
        auto record = it.next();
        if (!record) return std::unexpected(mdict_error(record.error(), start_.main));
        if (!*record) break;
        // Counted before a record can be skipped, so source_id stays the record's position in the
        // file: if the second of three has no key, the ids sent are 1 and 3.
        ++n;
        const std::string& key = (*record)->key;
        std::string html = std::move((*record)->text);
        model::ImportedEntry entry;
        entry.source_id = std::to_string(n);
        entry.source_name = source_name;
        entry.source_line = n;
        const std::string headword = key;
        // A key may hold characters and still normalise to nothing; such an entry could not be
        // found by search, so it is skipped with a warning.
        if (model::normalize_search_form(headword).empty()) {
            if (auto w = warn("mdx_key_empty", "Запись без ключа пропущена"); !w) return w;
            continue;
        }
        entry.raw_headwords = {key};
        entry.headwords = {
            {headword, model::normalize_search_form(headword), model::HeadwordKind::primary}};
        entry.display_headword = headword;
        base::Sha256 digest;
        // Covers key and raw record, so a change to either changes the fingerprint. The newline
        // keeps "ab" with "c" apart from "a" with "bc". This has to run before html is moved into
        // the entry.
        digest.update(key);
        digest.update("\n");
        digest.update(html);
        entry.source_fingerprint = digest.finish_hex().value_or(std::string(64, '0'));
        // Only the end is trimmed, and only for the redirect test: "@@@LINK=apple\r\n" must yield
        // the target "apple", while an article keeps its trailing white space. The view points
        // into html.
        std::string_view trimmed = html;
        while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
            trimmed.remove_suffix(1);
        if (trimmed.starts_with(kLinkPrefix)) {
            // A redirect: an entry under its own key that links to the target.
            const std::string target(trimmed.substr(kLinkPrefix.size()));
            entry.html =
                "<a href=\"entry://" + encode_target(target) + "\">" + escape_html(target) + "</a>";
            entry.links = {{"l1", model::LinkKind::entry, target, std::nullopt, target}};
            entry.zones = {{model::ZoneKind::definition, target, std::nullopt}};
        } else {
            // Scanned before html is moved below; an article without text, such as a lone image,
            // gets no zone.
            ScannedHtml scanned = scan_article_html(html);
            entry.links = std::move(scanned.links);
            entry.resource_keys = std::move(scanned.resource_keys);
            if (!scanned.text.empty()) {
                entry.zones = {
                    {model::ZoneKind::definition, std::move(scanned.text), std::nullopt}};
            }
            entry.html = std::move(html);
        }
        std::optional<worker_kit::PackageProgress> progress;
        const auto now = std::chrono::steady_clock::now();
        // Reports on the first record and the one that reaches the declared count, otherwise at
        // most every half second, so that small entries do not each carry a progress update.
        if (n == 1 || n == total || now - last_report >= std::chrono::milliseconds(500)) {
            progress = worker_kit::PackageProgress{n, total, true};
            last_report = now;
        }
        if (auto sent = out_.entry(entry, progress); !sent) return sent;
    }
    return {};
}

// Walks the key list of one volume and reads each file's bytes on their own. An unreadable file is
// therefore only a warning, but a volume that does not open or whose key list breaks ends the
// import.
model::Result<void> Run::resources_of(const fs::path& mdd) {
    auto file = mdx::open_mdict(mdd.string(), mdx::MdictKind::Mdd, mdx::MdictOpenOptions{});
    if (!file) return std::unexpected(mdict_error(file.error(), mdd));
    mdx::KeyEntryIter it(**file);
    for (;;) {
        if (session_.cancelled()) return std::unexpected(worker_kit::cancelled_by_host());
        auto descriptor = it.next();
        if (!descriptor) return std::unexpected(mdict_error(descriptor.error(), mdd));
        if (!*descriptor) break;
        auto bytes =
            mdx::materialize_record_range(**file, {(*descriptor)->start, (*descriptor)->end});
        if (!bytes) {
            auto w = warn("mdx_resource_unreadable",
                          "Ресурс не читается: " + base::to_lossy_utf8((*descriptor)->key));
            if (!w) return w;
            continue;
        }
        // Borrows from bytes, which lives for this round of the loop only.
        const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (auto sent = resource((*descriptor)->key, view); !sent) return sent;
    }
    return {};
}

model::Result<ImportCounts> Run::go() {
    std::vector<fs::path> mdds, sheets;
    for (const auto& path : start_.attachments) {
        // Attachments with other extensions are hashed and reported below, but nothing is imported
        // from them.
        const std::string name = lower_ascii(path.filename().string());
        if (name.ends_with(".mdd")) {
            mdds.push_back(path);
        } else if (name.ends_with(".css")) {
            sheets.push_back(path);
        }
    }
    // What was read is what the job checked: the Core compares these fingerprints with its own.
    std::vector<worker_kit::SourceFingerprint> prepared;
    std::uint64_t total = 0, done = 0;
    // The main file leads, so its fingerprint is the first one announced.
    std::vector<fs::path> all{start_.main};
    all.insert(all.end(), start_.attachments.begin(), start_.attachments.end());
    for (const auto& path : all) {
        std::error_code ec;
        total += fs::file_size(path, ec);
    }
    for (const auto& path : all) {
        auto print = fingerprint(path, session_);
        if (!print) return std::unexpected(print.error());
        done += print->bytes;
        prepared.push_back(std::move(*print));
        if (auto p = out_.source_progress(done, total); !p) return std::unexpected(p.error());
    }
    if (auto p = out_.prepared_sources(prepared); !p) return std::unexpected(p.error());

    auto file = mdx::open_mdict(start_.main.string(), mdx::MdictKind::Mdx, mdx::MdictOpenOptions{});
    if (!file) return std::unexpected(mdict_error(file.error(), start_.main));
    // Refers into the opened file, which therefore has to stay alive while the metadata is filled.
    const auto& header = (*file)->layout.header;
    model::DictionaryMetadata metadata;
    // A header without a title falls back to the file name without its extension: "demo.mdx" gives
    // "demo".
    metadata.title = header.title.value_or(start_.main.stem().string());
    metadata.description = header.description.value_or("");
    metadata.source_encoding = header.encoding.value_or("");
    if (auto m = out_.metadata(metadata); !m) return std::unexpected(m.error());
    if (auto e = entries(**file); !e) return std::unexpected(e.error());
    // Volumes go before style sheets, so when both hold "main.css" the volume's copy is kept and
    // the attached one dropped.
    for (const auto& mdd : mdds) {
        if (auto r = resources_of(mdd); !r) return std::unexpected(r.error());
    }
    for (const auto& sheet : sheets) {
        std::ifstream in(sheet, std::ios::binary);
        if (!in) return std::unexpected(unreadable(sheet));
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (auto r = resource(sheet.filename().string(), bytes); !r) {
            return std::unexpected(r.error());
        }
    }
    if (auto f = out_.finish(); !f) return std::unexpected(f.error());
    return ImportCounts{out_.entries(), out_.resources(), warnings_};
}

}  // namespace

model::Result<ImportCounts> run_mdx_import(const worker_kit::StartRequest& start,
                                           worker_kit::WorkerSession& session) {
    Run run(start, session);
    return run.go();
}

// Import requests go to run_mdx_import; the second callback answers the other kind of request with
// a protocol error, as this importer unpacks no archives.
int mdx_worker_main(int argc, const char* const* argv) {
    return worker_kit::run_import_program(
        argc, argv, run_mdx_import,
        [](const worker_kit::StartRequest&) -> model::Result<nlohmann::json> {
            return std::unexpected(model::AppError::make(model::code::importer_protocol_failed,
                                                         "Импорт MDX не разбирает архивы"));
        });
}

}  // namespace wordmere::import_mdx
