/*
 * Decides whether an importer reproduced its reference data. `load_canary` turns the description
 * in the module folder into an expectation, refusing a module of the wrong kind or with no listed
 * description before it opens the file. A `CanarySink` then takes the run's records and keeps only
 * a tally: the entry count, which expected strings were seen, and one digest per resource key.
 * `verify` compares that tally with the expectation and with the worker's own summary, so it
 * belongs after the last record. The tally is never reset, so each run needs a fresh sink.
 */
#include "wordmere/worker/canary_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "wordmere/base/sha256.hpp"
#include "wordmere/base/unique_fd.hpp"

namespace wordmere::worker {

namespace {

using namespace contracts::wire;
using contracts::ModuleKind;
using contracts::ModuleManifestV1;

model::AppError canary_failed(std::string message) {
    return model::AppError::make(model::code::worker_canary_failed, std::move(message));
}

}  // namespace

// An empty optional is a success, not a failure: a module that provides "export.mdict" has no
// description to load, even if it provides other things too. Callers must tell it apart from the
// error case.
model::Result<std::optional<CanaryExpectation>> load_canary(
    const std::filesystem::path& module_folder, const ModuleManifestV1& manifest) {
    if (manifest.kind != ModuleKind::worker) {
        return model::fail(model::code::worker_kind_invalid, "Нужен worker probe");
    }
    if (std::ranges::find(manifest.provides, "export.mdict") != manifest.provides.end()) {
        return std::nullopt;
    }
    if (!contracts::wire::lists_data_file(manifest, kCanaryDescriptionPath)) {
        return model::fail(model::code::worker_canary_missing, "В подписанном пакете нет canary");
    }
    const auto path = module_folder / kCanaryDescriptionPath;
    // O_NONBLOCK keeps the open from waiting for a writer if the path names a FIFO, and O_NOFOLLOW
    // refuses a link as the last component. Type and size are then read from this descriptor, so
    // they describe the very file that is read below.
    base::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(model::AppError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(model::AppError::from_errno(errno));
    // Only a regular file is a description; anything else cannot be read as one.
    if (!S_ISREG(st.st_mode)) return std::unexpected(model::AppError::invalid_data());
    if (static_cast<std::uint64_t>(st.st_size) > kMaxCanaryDescriptionBytes) {
        return std::unexpected(canary_failed("Описание canary слишком велико"));
    }
    // Read whole within its limit, whatever the file does meanwhile, then parsed.
    std::string text;
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Tested after each append, so `text` never holds more than the limit plus one 65536-byte
        // buffer.
        if (text.size() > kMaxCanaryDescriptionBytes) {
            return std::unexpected(canary_failed("Описание canary слишком велико"));
        }
    }
    auto expectation = CanaryExpectation::from_json_text(text);
    if (!expectation) return std::unexpected(model::AppError::invalid_data(expectation.error()));
    if (auto ok = check_canary_limits(*expectation); !ok) return std::unexpected(ok.error());
    if (auto ok = check_canary_sources(*expectation, manifest); !ok) {
        return std::unexpected(ok.error());
    }
    return std::move(*expectation);
}

// The entry is counted before the limits are tested, so the entry numbered kMaxCanaryEntries is
// still accepted and the next one fails. A headword must match in full, in either list; a text
// need only occur inside a zone, but wholly within one: a phrase split across two zones is not
// found.
model::Result<void> CanarySink::entry(model::ImportedEntry entry) {
    ++entries_;
    if (entries_ > kMaxCanaryEntries || entry.html.size() > kMaxCanaryFileBytes) {
        return std::unexpected(canary_failed("Canary превысил лимит"));
    }
    for (const auto& expected : expectation_.headwords) {
        const bool seen =
            std::ranges::any_of(entry.headwords,
                                [&](const model::Headword& h) { return h.text == expected; }) ||
            std::ranges::find(entry.raw_headwords, expected) != entry.raw_headwords.end();
        if (seen) headwords_found_.insert(expected);
    }
    for (const auto& expected : expectation_.texts) {
        const bool seen = std::ranges::any_of(entry.zones, [&](const model::EntryZone& z) {
            return z.text.find(expected) != std::string::npos;
        });
        if (seen) texts_found_.insert(expected);
    }
    return {};
}

// Accepted and dropped: `verify` does not look at metadata, so it cannot make a canary fail.
model::Result<void> CanarySink::metadata(model::DictionaryMetadata /*metadata*/) {
    return {};
}

model::Result<void> CanarySink::resource(std::string key, std::filesystem::path file) {
    // Tested before the key is looked at, so once the map is full even a repeat of a known key is
    // refused.
    if (resources_.size() >= kMaxCanaryResources) {
        return std::unexpected(canary_failed("Слишком много ресурсов canary"));
    }
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(model::AppError::from_errno(errno));
    return add_resource(std::move(key), fd.get());
}

// The descriptor is needed only during the call: the digest is taken before it returns, and the
// sink keeps no descriptor.
model::Result<void> CanarySink::resource_fd(std::string key, int fd) {
    if (resources_.size() >= kMaxCanaryResources) {
        return std::unexpected(canary_failed("Слишком много ресурсов canary"));
    }
    return add_resource(std::move(key), fd);
}

model::Result<void> CanarySink::add_resource(std::string key, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(model::AppError::from_errno(errno));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxCanaryFileBytes) {
        return std::unexpected(canary_failed("Ресурс canary слишком велик"));
    }
    base::FdDigestOptions options;
    options.max_bytes = kMaxCanaryFileBytes;  // bounded whatever the file does while it is read
    options.chunk_bytes = 8192;
    auto digest = base::sha256_of_fd(fd, options);
    if (!digest) {
        const auto& e = digest.error();
        // Must precede the category test: a system EFBIG also equals this condition and would
        // otherwise be reported as an I/O error. A file that outgrows the limit while being read
        // thus gets the same answer as one too large from the start.
        if (e == std::errc::file_too_large) {
            return std::unexpected(canary_failed("Ресурс canary слишком велик"));
        }
        if (e.category() == std::system_category()) {
            return std::unexpected(model::AppError::from_errno(e.value()));
        }
        return model::fail(model::AppError::internal_error());
    }
    // A repeated key replaces its digest and counts once: after "a.png" arrives twice the size is
    // 1, and a summary reporting 2 resources fails in `verify`.
    resources_.insert_or_assign(std::move(key), std::move(digest->hex));
    return {};
}

model::Result<void> CanarySink::verify(const contracts::wire::ImportSummary& summary) const {
    std::vector<std::string> missing_headwords;
    for (const auto& h : expectation_.headwords) {
        if (!headwords_found_.contains(h)) missing_headwords.push_back(h);
    }
    std::vector<std::string> missing_texts;
    for (const auto& t : expectation_.texts) {
        if (!texts_found_.contains(t)) missing_texts.push_back(t);
    }
    // Entry counts must agree three ways: with 3 expected and 3 received, a summary saying 2 still
    // fails. Resources must match as a whole map, so an extra key fails just like a missing one or
    // a different digest, whereas headwords and texts beyond the expected ones are ignored.
    const bool passed = entries_ == expectation_.entries && entries_ == summary.entries &&
                        summary.resources == resources_.size() && missing_headwords.empty() &&
                        missing_texts.empty() && resources_ == expectation_.resources;
    if (passed) return {};
    auto e = canary_failed("Worker не воспроизвёл эталонные статьи и ресурсы");
    // Expected and observed values go in side by side, because the message is the same whichever
    // condition failed.
    json::Value details = json::Value::object();
    details["entries"] = entries_;
    details["expected_entries"] = expectation_.entries;
    details["summary_entries"] = summary.entries;
    details["summary_resources"] = summary.resources;
    details["missing_headwords"] = missing_headwords;
    details["missing_texts"] = missing_texts;
    details["resources"] = resources_;
    details["expected_resources"] = expectation_.resources;
    e.details = std::move(details);
    return std::unexpected(std::move(e));
}

}  // namespace wordmere::worker
