#include "import_run.hpp"

#include <array>
#include <unordered_set>

#include "archive.hpp"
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

model::Result<void> send_resources(const std::filesystem::path& zip_path, OutboxWriter& out,
                                   OutboxSink& sink, std::string_view source_name) {
    auto archive = ZipArchive::open(zip_path);
    if (!archive) {
        // An archive refused as hostile stops the import; a damaged one only loses its resources.
        if (archive.error().code == model::code::invalid_archive) {
            return std::unexpected(archive.error());
        }
        return sink.diagnostic({"dsl_resources_unreadable",
                                "Архив ресурсов не читается: " + zip_path.filename().string(),
                                std::string(source_name), std::nullopt});
    }
    std::unordered_set<std::string> folded;
    for (const auto& member : (*archive)->members()) {
        const std::string key = worker_kit::normal_resource_name(member.name);
        if (!worker_kit::is_safe_resource_key(key)) {
            auto warned = sink.diagnostic({"dsl_resource_skipped",
                                           "Недопустимое имя ресурса: " + base::to_lossy_utf8(key),
                                           std::string(source_name), std::nullopt});
            if (!warned) return warned;
            continue;
        }
        // Names that differ only in letter case are one key of the package.
        if (!folded.insert(storage::fold_resource_key(key)).second) {
            auto warned =
                sink.diagnostic({"dsl_resource_duplicate", "Повторяющееся имя ресурса: " + key,
                                 std::string(source_name), std::nullopt});
            if (!warned) return warned;
            continue;
        }
        auto bytes = (*archive)->open_member(member);
        if (!bytes) return std::unexpected(bytes.error());
        MemberSource source(**bytes);
        if (auto sent = out.resource(key, source); !sent) return sent;
    }
    return {};
}

}  // namespace

model::Result<ImportCounts> run_dsl_import(const worker_kit::StartRequest& start,
                                           worker_kit::WorkerSession& session) {
    OutboxWriter out(session, start.job_root);
    std::optional<std::filesystem::path> annotation;
    std::vector<std::filesystem::path> resource_archives;
    for (const auto& path : start.attachments) {
        const std::string name = lower_ascii(path.filename().string());
        if (name.ends_with(".ann")) {
            annotation = path;
        } else if (name.ends_with(".zip")) {
            resource_archives.push_back(path);
        }
    }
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
    auto read = read_dsl(**lines, source_name, sink);
    if (!read) return std::unexpected(read.error());
    for (const auto& archive : resource_archives) {
        if (auto sent = send_resources(archive, out, sink, source_name); !sent) {
            return std::unexpected(sent.error());
        }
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
