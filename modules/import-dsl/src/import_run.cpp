#include "import_run.hpp"

#include <array>
#include <unordered_set>

#include "archive.hpp"
#include "body.hpp"
#include "dsl_reader.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/package_format.hpp"
#include "wordmere/worker_kit/resource_key.hpp"
#include "wordmere/worker_kit/worker_program.hpp"

namespace wordmere::import_dsl {

namespace {

using worker_kit::OutboxWriter;

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string unescape_dsl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return out;
}

class OutboxSink final : public DslSink {
  public:
    OutboxSink(OutboxWriter& out, worker_kit::WorkerSession& session, std::string description,
               std::string encoding)
        : out_(out),
          session_(session),
          description_(std::move(description)),
          encoding_(std::move(encoding)) {}

    model::Result<void> header(const DslHeader& header) override {
        model::DictionaryMetadata metadata;
        metadata.title = header.name;
        metadata.description = description_;
        metadata.index_language = header.index_language;
        metadata.contents_language = header.contents_language;
        metadata.source_encoding = encoding_;
        return out_.metadata(metadata);
    }

    model::Result<void> entry(model::ImportedEntry entry, std::uint64_t consumed,
                              std::uint64_t total) override {
        if (session_.cancelled()) return std::unexpected(worker_kit::cancelled_by_host());
        // Progress only now and then: every report is a write of the job's record.
        std::optional<worker_kit::PackageProgress> progress;
        const auto now = std::chrono::steady_clock::now();
        if (total > 0 && (reported_ == 0 || consumed - reported_ >= total / 100 ||
                          now - reported_at_ >= std::chrono::milliseconds(500))) {
            progress = worker_kit::PackageProgress{std::min(consumed, total), total, false};
            reported_ = std::max<std::uint64_t>(consumed, 1);
            reported_at_ = now;
        }
        return out_.entry(entry, progress);
    }

    model::Result<void> tick() override {
        if (session_.cancelled()) return std::unexpected(worker_kit::cancelled_by_host());
        return session_.tick();
    }

    model::Result<void> diagnostic(model::ImportDiagnostic diagnostic) override {
        ++warnings;
        if (warnings > kMaxDiagnostics) return {};
        return out_.diagnostic(diagnostic);
    }

    std::uint64_t warnings = 0;

  private:
    OutboxWriter& out_;
    worker_kit::WorkerSession& session_;
    std::string description_;
    std::string encoding_;
    std::uint64_t reported_ = 0;
    std::chrono::steady_clock::time_point reported_at_{};
};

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
    std::filesystem::path path;
    std::unique_ptr<ZipArchive> archive;  // null: unreadable
};

// The key a member is stored under; none for a name that may not become a key.
std::optional<std::string> member_key(const ZipArchive::Member& member) {
    std::string key = worker_kit::normal_resource_name(member.name);
    if (!worker_kit::is_safe_resource_key(key)) return std::nullopt;
    return key;
}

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

model::ImportDiagnostic missing_resources_diagnostic(std::uint64_t count,
                                                     std::string_view source_name) {
    return {std::string(kMissingResourcesCode),
            "Ссылок на ресурсы, которых нет в словаре: " + std::to_string(count),
            std::string(source_name), std::nullopt};
}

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
            auto archive = ZipArchive::open(path);
            // An archive refused as hostile stops the import; a damaged one only loses its
            // resources.
            if (!archive && archive.error().code == model::code::invalid_archive) {
                return std::unexpected(archive.error());
            }
            resource_archives.push_back({path, archive ? std::move(*archive) : nullptr});
        }
    }
    const ResourceNames held = held_resources(resource_archives);
    std::string description;
    if (annotation) {
        auto bytes = open_source_bytes(*annotation);
        if (!bytes) return std::unexpected(bytes.error());
        auto text = read_whole_text(std::move(*bytes), start.encoding, kMaxAnnotationBytes);
        if (!text) return std::unexpected(text.error());
        description = unescape_dsl(*text);
    }

    std::unique_ptr<ZipArchive> container;
    std::unique_ptr<ByteReader> bytes;
    std::string source_name = start.main.filename().string();
    if (start.archive_member) {
        auto archive = ZipArchive::open(start.main);
        if (!archive) return std::unexpected(archive.error());
        container = std::move(*archive);
        const auto& members = container->members();
        auto it = std::find_if(members.begin(), members.end(),
                               [&](const auto& m) { return m.name == *start.archive_member; });
        if (it == members.end()) {
            return model::fail(model::code::importer_member_missing,
                               "В архиве нет выбранного словаря");
        }
        auto opened = container->open_text_member(*it);
        if (!opened) return std::unexpected(opened.error());
        bytes = std::move(*opened);
        source_name = std::filesystem::path(it->name).filename().string();
    } else {
        auto opened = open_source_bytes(start.main);
        if (!opened) return std::unexpected(opened.error());
        bytes = std::move(*opened);
    }
    auto lines = LineReader::open(std::move(bytes), start.encoding);
    if (!lines) return std::unexpected(lines.error());
    OutboxSink sink(out, session, description, (*lines)->encoding());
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
        auto sent =
            out.diagnostic(missing_resources_diagnostic(read->missing_resources, source_name));
        if (!sent) return std::unexpected(sent.error());
    }
    if (auto finished = out.finish(); !finished) return std::unexpected(finished.error());
    return ImportCounts{out.entries(), out.resources(), sink.warnings};
}

model::Result<std::vector<std::string>> inspect_dsl_archive(const worker_kit::StartRequest& start) {
    auto archive = ZipArchive::open(start.main);
    if (!archive) return std::vector<std::string>{};
    return dsl_members(**archive);
}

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
