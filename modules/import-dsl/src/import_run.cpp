/*
 * Turns one DSL dictionary, given as a file of its own or as a member of a ZIP archive, into
 * metadata, entries, resources and diagnostics in the job's outbox. The annotation and the
 * resource archives are opened before the cards are read, because the metadata goes out with the
 * header and needs the description, and the articles need to know which media are held. The reader
 * then pushes what it reads into a sink, which forwards it to the outbox, limits progress reports
 * and diagnostics, and notices cancellation. Resources follow once the cards are done, and
 * finishing the outbox comes last. Failures travel upwards as error values and end the run, while
 * damaged or badly named resources only become diagnostics.
 */
#include "import_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <unordered_set>

#include "archive.hpp"
#include "body.hpp"
#include "dsl_reader.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/package_format.hpp"
#include "wordmere/worker_kit/resource_key.hpp"
#include "wordmere/worker_kit/worker_program.hpp"

namespace wordmere::import_dsl {

namespace {

using worker_kit::OutboxWriter;

// Works byte by byte, so the result is as long as the input and a length measured in one fits the
// other; title_from_file_name depends on that. The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which bytes above 127 may have as plain char.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A backslash is dropped and the character after it is kept whatever it is, so "\[" becomes "["
// and two backslashes become one. A backslash at the very end has nothing to escape and stays.
// Tags are left as they are.
std::string unescape_dsl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return out;
}

// Whether the file begins as a ZIP archive does (a local header, or the end of an empty one).
bool is_zip_file(const std::filesystem::path& path) {
    auto bytes = open_source_bytes(path);
    // A file that cannot be opened, or ends before four bytes, counts as no archive; the caller
    // then opens it as plain dictionary text, and an error in opening it is reported from there.
    if (!bytes) return false;
    char head[4] = {};
    std::size_t got = 0;
    while (got < sizeof head) {  // a read may give fewer bytes than asked for
        auto n = (*bytes)->read(head + got, sizeof head - got);
        if (!n || *n == 0) return false;
        got += *n;
    }
    const std::string_view magic(head, sizeof head);
    return magic == std::string_view("PK\x03\x04", 4) || magic == std::string_view("PK\x05\x06", 4);
}

// A dictionary's title when its header names none: its file's name without the format's endings.
std::string title_from_file_name(std::string_view file_name) {
    const std::string lower = lower_ascii(file_name);
    // The longest ending comes first: "Foo.dsl.dz" gives "Foo", while trying ".dz" first would
    // leave "Foo.dsl". The comparison is on the lowered copy, but the cut is made in the original,
    // so the title keeps its letter case. A name must be longer than the ending it loses, so a
    // file called just ".dsl" keeps its name and the title is not empty.
    for (const std::string_view ending : {".dsl.dz", ".dsl", ".dz"}) {
        if (lower.size() > ending.size() && lower.ends_with(ending))
            return std::string(file_name.substr(0, file_name.size() - ending.size()));
    }
    return std::string(file_name);
}

// True for empty text too, so a header without a name and one with only spaces both fall back to
// the file name.
bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Holds references to the outbox and the session, so both must outlive it. An error returned from
// its methods ends the reading, which is how a cancelled job stops between cards.
class OutboxSink final : public DslSink {
  public:
    OutboxSink(OutboxWriter& out, worker_kit::WorkerSession& session, std::string description,
               std::string encoding, std::string source_name)
        : out_(out),
          session_(session),
          description_(std::move(description)),
          encoding_(std::move(encoding)),
          source_name_(std::move(source_name)) {}

    model::Result<void> header(const DslHeader& header) override {
        model::DictionaryMetadata metadata;
        // A file name may hold bytes that are not UTF-8, so the title made from it is converted,
        // with losses if need be.
        metadata.title = is_blank(header.name)
                             ? base::to_lossy_utf8(title_from_file_name(source_name_))
                             : header.name;
        metadata.description = description_;
        metadata.index_language = header.index_language;
        metadata.contents_language = header.contents_language;
        metadata.source_encoding = encoding_;
        return out_.metadata(metadata);
    }

    model::Result<void> entry(model::ImportedEntry entry, std::uint64_t consumed,
                              std::uint64_t total) override {
        // Checked before the entry is written, so after a cancellation no further entry reaches
        // the outbox.
        if (session_.cancelled()) return std::unexpected(worker_kit::cancelled_by_host());
        // Progress only now and then: every report is a write of the job's record.
        std::optional<worker_kit::PackageProgress> progress;
        const auto now = std::chrono::steady_clock::now();
        // A report is due for the first entry, after another hundredth of the file, or after half
        // a second. With a total of 5,000,000 bytes the step is 50,000; below 100 bytes the
        // division gives 0 and each entry reports. Without a known total there is no progress at
        // all.
        if (total > 0 && (reported_ == 0 || consumed - reported_ >= total / 100 ||
                          now - reported_at_ >= std::chrono::milliseconds(500))) {
            // The consumed bytes are capped at the total, so that progress cannot pass the end.
            progress = worker_kit::PackageProgress{std::min(consumed, total), total, false};
            // Zero means that nothing has been reported yet, so a report made at position 0 is
            // remembered as 1.
            reported_ = std::max<std::uint64_t>(consumed, 1);
            reported_at_ = now;
        }
        return out_.entry(entry, progress);
    }

    // Lets a long stretch without entries be cancelled as well, and passes the tick on to the
    // session.
    model::Result<void> tick() override {
        if (session_.cancelled()) return std::unexpected(worker_kit::cancelled_by_host());
        return session_.tick();
    }

    model::Result<void> diagnostic(model::ImportDiagnostic diagnostic) override {
        // Counting goes on past kMaxDiagnostics although the records stop there, so the final
        // count covers the warnings that were not written. Dropping a record is a success for the
        // reader, which goes on.
        ++warnings;
        if (warnings > kMaxDiagnostics) return {};
        return out_.diagnostic(diagnostic);
    }

    // Public because run_dsl_import adds a warning that it sends past the sink, and reads the
    // total at the end.
    std::uint64_t warnings = 0;

  private:
    OutboxWriter& out_;
    worker_kit::WorkerSession& session_;
    std::string description_;
    std::string encoding_;
    std::string source_name_;
    std::uint64_t reported_ = 0;
    std::chrono::steady_clock::time_point reported_at_{};
};

// Hands out a member's bytes in pieces of at most 64 KiB. Each view points into the buffer and is
// overwritten by the next call; an empty view comes when the reader has no more bytes. The reader
// is borrowed and must outlive this object.
class MemberSource final : public worker_kit::ByteSource {
  public:
    explicit MemberSource(ByteReader& bytes) : bytes_(bytes) {}
    model::Result<std::string_view> next() override {
        auto n = bytes_.read(buffer_.data(), buffer_.size());
        if (!n) return std::unexpected(n.error());
        return std::string_view(buffer_.data(), *n);
    }

  private:
    ByteReader& bytes_;
    std::array<char, 65536> buffer_{};
};

// A resource archive beside the dictionary, opened before the cards are read so that the
// articles know which of the media they name the dictionary holds.
struct ResourceArchive {
    // Once the archive is open, this serves only for the name shown when it is unreadable.
    std::filesystem::path path;
    std::unique_ptr<ZipArchive> archive;  // null: unreadable
};

// The key a member is stored under; none for a name that may not become a key.
std::optional<std::string> member_key(const ZipArchive::Member& member) {
    std::string key = worker_kit::normal_resource_name(member.name);
    if (!worker_kit::is_safe_resource_key(key)) return std::nullopt;
    return key;
}

// Unreadable archives add no names, so references to their media count as missing. Members with an
// unacceptable name are passed over silently here, since send_resources reports them.
ResourceNames held_resources(const std::vector<ResourceArchive>& archives) {
    ResourceNames names;
    for (const auto& archive : archives) {
        if (!archive.archive) continue;
        for (const auto& member : archive.archive->members()) {
            if (auto key = member_key(member)) names.add(*key);
        }
    }
    return names;
}

// A bad or repeated name costs only that member and leaves a diagnostic; a failure to open a
// member or to send it ends the import. The set of folded keys is shared by the calls for the
// different archives, so of two members with the same folded key the one sent first is kept, even
// across archives.
model::Result<void> send_resources(const ResourceArchive& archive, OutboxWriter& out,
                                   OutboxSink& sink, std::string_view source_name,
                                   std::unordered_set<std::string>& folded) {
    if (!archive.archive) {
        return sink.diagnostic({"dsl_resources_unreadable",
                                "Архив ресурсов не читается: " + archive.path.filename().string(),
                                std::string(source_name), std::nullopt});
    }
    for (const auto& member : archive.archive->members()) {
        const auto key = member_key(member);
        if (!key) {
            const std::string name = worker_kit::normal_resource_name(member.name);
            auto warned = sink.diagnostic({"dsl_resource_skipped",
                                           "Недопустимое имя ресурса: " + base::to_lossy_utf8(name),
                                           std::string(source_name), std::nullopt});
            if (!warned) return warned;
            continue;
        }
        // Names that differ only in letter case are one key of the package.
        if (!folded.insert(storage::fold_resource_key(*key)).second) {
            auto warned =
                sink.diagnostic({"dsl_resource_duplicate", "Повторяющееся имя ресурса: " + *key,
                                 std::string(source_name), std::nullopt});
            if (!warned) return warned;
            continue;
        }
        auto bytes = archive.archive->open_member(member);
        if (!bytes) return std::unexpected(bytes.error());
        MemberSource source(**bytes);
        if (auto sent = out.resource(*key, source); !sent) return sent;
    }
    return {};
}

}  // namespace

// The number counts references, not distinct files: one missing picture named in three articles
// gives 3.
model::ImportDiagnostic missing_resources_diagnostic(std::uint64_t count,
                                                     std::string_view source_name) {
    return {std::string(kMissingResourcesCode),
            "Ссылок на ресурсы, которых нет в словаре: " + std::to_string(count),
            std::string(source_name), std::nullopt};
}

namespace {

// A resource archive of its own (or annotation) packed beside the dictionary: in the same folder
// of the archive, named after it.
struct PackedCompanions {
    const ZipArchive::Member* annotation = nullptr;
    const ZipArchive::Member* resources = nullptr;
};

// For "a/Foo.dsl.dz" the stem is "foo", and the names looked for in "a/" are "foo.ann",
// "foo.dsl.files.zip" and "foo.files.zip". File names are compared without regard to ASCII letter
// case, but the folder must match exactly. The pointers lead into the archive's member list, so
// they are good only while the archive lives.
PackedCompanions packed_companions(const ZipArchive& archive,
                                   const ZipArchive::Member& dictionary) {
    const auto split = [](std::string_view name) {
        const std::size_t slash = name.rfind('/');
        return slash == std::string_view::npos
                   ? std::pair(std::string_view(), name)
                   : std::pair(name.substr(0, slash + 1), name.substr(slash + 1));
    };
    const auto [folder, file] = split(dictionary.name);
    const std::string stem = lower_ascii(title_from_file_name(file));
    PackedCompanions found;
    const ZipArchive::Member* short_named = nullptr;
    for (const auto& member : archive.members()) {
        const auto [in, name] = split(member.name);
        if (in != folder) continue;
        const std::string lower = lower_ascii(name);
        if (!found.annotation && lower == stem + ".ann") found.annotation = &member;
        if (!found.resources && lower == stem + ".dsl.files.zip") found.resources = &member;
        if (!short_named && lower == stem + ".files.zip") short_named = &member;
    }
    // The shorter name is used only when the full one is absent, whichever comes first in the
    // archive.
    if (!found.resources) found.resources = short_named;
    return found;
}

// Copies a member into `target` (a new file), so that it can be opened as an archive of its own.
model::Result<void> copy_member(ZipArchive& archive, const ZipArchive::Member& member,
                                const std::filesystem::path& target) {
    auto bytes = archive.open_member(member);
    if (!bytes) return std::unexpected(bytes.error());
    // O_EXCL makes the call fail if the target exists, so the caller removes a leftover copy
    // first. Only the owner can read or write the new file.
    base::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        return model::fail(model::code::importer_outbox_failed,
                           "Не удалось записать временный файл импорта");
    }
    std::array<char, 65536> buffer{};
    for (;;) {
        auto n = (*bytes)->read(buffer.data(), buffer.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return {};
        // A write may take fewer bytes than offered, so the rest is offered again from where it
        // stopped. An interrupted call is repeated; a result of zero counts as a failure, since
        // repeating it might never end.
        for (std::size_t done = 0; done < *n;) {
            const ssize_t w = ::write(fd.get(), buffer.data() + done, *n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                return model::fail(model::code::importer_outbox_failed,
                                   "Не удалось записать временный файл импорта");
            }
            done += static_cast<std::size_t>(w);
        }
    }
}

// The text is decoded first and unescaped afterwards, so the backslashes are looked for in decoded
// text and not in the bytes of the source encoding. kMaxAnnotationBytes bounds how much is read.
model::Result<std::string> read_annotation(std::unique_ptr<ByteReader> bytes,
                                           const std::optional<std::string>& encoding) {
    auto text = read_whole_text(std::move(bytes), encoding, kMaxAnnotationBytes);
    if (!text) return std::unexpected(text.error());
    return unescape_dsl(*text);
}

model::Result<ResourceArchive> open_resource_archive(const std::filesystem::path& path) {
    auto archive = ZipArchive::open(path);
    // An archive refused as hostile stops the import; a damaged one only loses its resources.
    if (!archive && archive.error().code == model::code::invalid_archive) {
        return std::unexpected(archive.error());
    }
    // The null archive is kept in the list and not dropped, so that send_resources can report it
    // later by name.
    return ResourceArchive{path, archive ? std::move(*archive) : nullptr};
}

}  // namespace

// Attachments are told apart by their endings alone, and those with other endings are ignored. If
// several annotations are attached the last one counts, while resource archives add up in the
// order given.
model::Result<ImportCounts> run_dsl_import(const worker_kit::StartRequest& start,
                                           worker_kit::WorkerSession& session) {
    OutboxWriter out(session, start.job_root);
    std::optional<std::filesystem::path> annotation;
    std::vector<ResourceArchive> resource_archives;
    for (const auto& path : start.attachments) {
        const std::string name = lower_ascii(path.filename().string());
        if (name.ends_with(".ann")) {
            annotation = path;
        } else if (name.ends_with(".zip")) {
            auto archive = open_resource_archive(path);
            if (!archive) return std::unexpected(archive.error());
            resource_archives.push_back(std::move(*archive));
        }
    }
    std::string description;
    if (annotation) {
        auto bytes = open_source_bytes(*annotation);
        if (!bytes) return std::unexpected(bytes.error());
        auto text = read_annotation(std::move(*bytes), start.encoding);
        if (!text) return std::unexpected(text.error());
        description = std::move(*text);
    }

    // Declared before the readers opened from it, so that it is destroyed after them.
    std::unique_ptr<ZipArchive> container;
    std::unique_ptr<ByteReader> bytes;
    std::string source_name = start.main.filename().string();
    // An archive that holds the dictionary: the member chosen in it, or its one DSL dictionary
    // (an archive with one is handed over as it is, without a member named). Its annotation and
    // resources may be packed beside it; files given with the archive come first.
    if (start.archive_member || is_zip_file(start.main)) {
        // Unlike with a resource archive, failing to open this one ends the run whatever the
        // reason, because the dictionary itself is inside.
        auto archive = ZipArchive::open(start.main);
        if (!archive) return std::unexpected(archive.error());
        container = std::move(*archive);
        const auto& members = container->members();
        std::string wanted;
        if (start.archive_member) {
            wanted = *start.archive_member;
        } else {
            const auto names = dsl_members(*container);
            // Neither none nor several can be resolved here, so the choice goes back to the user.
            if (names.size() != 1) {
                return model::fail(model::code::importer_selection_required,
                                   "Выберите один словарь поддерживаемого формата и связанные "
                                   "файлы");
            }
            wanted = names.front();
        }
        auto it = std::find_if(members.begin(), members.end(),
                               [&](const auto& m) { return m.name == wanted; });
        if (it == members.end()) {
            return model::fail(model::code::importer_member_missing,
                               "В архиве нет выбранного словаря");
        }
        const PackedCompanions packed = packed_companions(*container, *it);
        if (packed.annotation && !annotation) {
            auto member_bytes = container->open_member(*packed.annotation);
            if (!member_bytes) return std::unexpected(member_bytes.error());
            auto text = read_annotation(std::move(*member_bytes), start.encoding);
            if (!text) return std::unexpected(text.error());
            description = std::move(*text);
        }
        // Packed resources are used only if no resource archive was attached, even an unreadable
        // one, and only if there is a scratch folder. The copy is needed because ZipArchive::open
        // takes a path, which a member inside another archive does not have.
        if (packed.resources && resource_archives.empty() && !start.scratch_dir.empty()) {
            const std::filesystem::path copy = start.scratch_dir / "packed-resources.zip";
            std::error_code ec;
            std::filesystem::remove(copy, ec);  // a run before this one left it
            if (auto copied = copy_member(*container, *packed.resources, copy); !copied)
                return std::unexpected(copied.error());
            auto resources = open_resource_archive(copy);
            if (!resources) return std::unexpected(resources.error());
            // A diagnostic should name the archive the user packed, not the temporary copy.
            resources->path = std::filesystem::path(packed.resources->name).filename();
            resource_archives.push_back(std::move(*resources));
        }
        auto opened = container->open_text_member(*it);
        if (!opened) return std::unexpected(opened.error());
        bytes = std::move(*opened);
        // From here on, diagnostics and the fallback title use the member's name instead of the
        // container's.
        source_name = std::filesystem::path(it->name).filename().string();
    } else {
        auto opened = open_source_bytes(start.main);
        if (!opened) return std::unexpected(opened.error());
        bytes = std::move(*opened);
    }
    // Must come after the last archive has been added and before the cards are read.
    const ResourceNames held = held_resources(resource_archives);
    auto lines = LineReader::open(std::move(bytes), start.encoding);
    if (!lines) return std::unexpected(lines.error());
    // Created only now because the encoding is known once the line reader is open.
    OutboxSink sink(out, session, description, (*lines)->encoding(), source_name);
    auto read = read_dsl(**lines, source_name, sink, &held);
    if (!read) return std::unexpected(read.error());
    std::unordered_set<std::string> folded;
    for (const auto& archive : resource_archives) {
        if (auto sent = send_resources(archive, out, sink, source_name, folded); !sent) {
            return std::unexpected(sent.error());
        }
    }
    if (read->missing_resources > 0) {
        // One record that always reaches the job, however many warnings came before it.
        ++sink.warnings;
        // Sent straight to the outbox, since the sink would drop it once kMaxDiagnostics is
        // passed; that is why the count is raised by hand above.
        auto sent =
            out.diagnostic(missing_resources_diagnostic(read->missing_resources, source_name));
        if (!sent) return std::unexpected(sent.error());
    }
    if (auto finished = out.finish(); !finished) return std::unexpected(finished.error());
    return ImportCounts{out.entries(), out.resources(), sink.warnings};
}

// A file that does not open as an archive gives an empty list and not an error.
model::Result<std::vector<std::string>> inspect_dsl_archive(const worker_kit::StartRequest& start) {
    auto archive = ZipArchive::open(start.main);
    if (!archive) return std::vector<std::string>{};
    return dsl_members(**archive);
}

// Hands the shared worker program two callbacks: one runs the import, the other answers an
// inspection with the dictionaries' names as a JSON array.
int dsl_worker_main(int argc, const char* const* argv) {
    return worker_kit::run_import_program(
        argc, argv, run_dsl_import,
        [](const worker_kit::StartRequest& start) -> model::Result<nlohmann::json> {
            auto names = inspect_dsl_archive(start);
            if (!names) return std::unexpected(names.error());
            return nlohmann::json(*names);
        });
}

}  // namespace wordmere::import_dsl
