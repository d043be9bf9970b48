/*
 * Converts stored jobs, their sources and their fingerprints between JSON and the in-memory types,
 * and moves their paths to another root. Reading takes two steps: the JSON is first read into
 * record types that hold paths as StoredPath, then those become filesystem paths, which can fail.
 * Writing runs the other way through the same records and has no failure result. Path errors are
 * turned into read errors, so callers of the JSON readers see one error type.
 */
#include "wordmere/records/stored_job.hpp"

#include "wordmere/records/helpers.hpp"

namespace wordmere::records {

namespace {

// The stored job as it stands in JSON. The snapshot comes last, so that its members are looked
// for only once the job's own members are all there.
struct StoredJobRecord {
    std::optional<ImportBinding> import_binding;
    std::optional<StoredSourceRecord> source;
    ImportOptions options;
    std::vector<StoredFingerprintRecord> sources;
    bool package_verified = false;
    bool published = false;
    bool headwords_verified = false;
    std::optional<std::string> base_version;
    std::optional<std::string> generation;
    JobSnapshot snapshot;
};

auto describe(json::of<StoredJobRecord>) {
    using S = StoredJobRecord;
    // The import binding, base version and generation may be missing from the JSON, while the
    // other members named here must be present. Flattening puts the snapshot's members beside the
    // job's own instead of under a key of their own.
    return json::record("StoredJob", json::defaulted("import_binding", &S::import_binding),
                        json::required("source", &S::source),
                        json::required("options", &S::options),
                        json::required("sources", &S::sources),
                        json::required("package_verified", &S::package_verified),
                        json::required("published", &S::published),
                        json::required("headwords_verified", &S::headwords_verified),
                        json::defaulted("base_version", &S::base_version),
                        json::defaulted("generation", &S::generation), json::flatten(&S::snapshot));
}

// Carries over the error's text and leaves the second member empty, because path conversion works
// on records already parsed and knows no place in the text.
json::ReadError path_failure(const AppError& error) {
    return json::ReadError{error.to_text(), {}};
}

// Converts main, attachments and scratch directory in that order and returns the first failure, so
// a record with several bad paths reports one. The result is filled after the three conversions
// have succeeded.
Result<StoredSource> source_to_paths(StoredSourceRecord record) {
    StoredSource out;
    auto main = StoredPath::to_path(record.main);
    if (!main) return std::unexpected(main.error());
    auto attachments = stored_attachments_to_paths(std::move(record.attachments));
    if (!attachments) return std::unexpected(attachments.error());
    auto scratch = StoredPath::to_path(record.scratch_dir);
    if (!scratch) return std::unexpected(scratch.error());
    out.main = std::move(*main);
    out.attachments = std::move(*attachments);
    out.scratch_dir = std::move(*scratch);
    out.archive_member = std::move(record.archive_member);
    return out;
}

// The reverse of source_to_paths. It copies from the source, which stays usable.
StoredSourceRecord source_record(const StoredSource& source) {
    StoredSourceRecord r;
    r.main = StoredPath::from_path(source.main);
    r.attachments.reserve(source.attachments.size());
    for (const auto& a : source.attachments)
        r.attachments.push_back(StoredPath::from_path(a));
    r.scratch_dir = StoredPath::from_path(source.scratch_dir);
    r.archive_member = source.archive_member;
    return r;
}

std::vector<StoredFingerprintRecord> fingerprint_records(
    const std::vector<StoredFingerprint>& fingerprints) {
    std::vector<StoredFingerprintRecord> out;
    out.reserve(fingerprints.size());
    for (const auto& f : fingerprints) {
        out.push_back({StoredPath::from_path(f.path), f.sha256, f.bytes});
    }
    return out;
}

}  // namespace

Json import_bindings_to_json_value(const std::vector<ImportBinding>& bindings) {
    return json::to_value(bindings);
}

// Succeeds or fails as a whole: one path that can't be converted discards those already done.
// Order is kept, and an empty list gives an empty list.
Result<std::vector<std::filesystem::path>> stored_attachments_to_paths(
    std::vector<StoredPath> attachments) {
    std::vector<std::filesystem::path> out;
    out.reserve(attachments.size());
    for (const auto& a : attachments) {
        auto path = StoredPath::to_path(a);
        if (!path) return std::unexpected(path.error());
        out.push_back(std::move(*path));
    }
    return out;
}

Result<std::vector<StoredFingerprint>> stored_fingerprints_to_paths(
    std::vector<StoredFingerprintRecord> fingerprints) {
    std::vector<StoredFingerprint> out;
    out.reserve(fingerprints.size());
    for (auto& f : fingerprints) {
        auto path = StoredPath::to_path(f.path);
        if (!path) return std::unexpected(path.error());
        // The hash is moved out of the record, which is why the loop takes its elements by mutable
        // reference.
        out.push_back({std::move(*path), std::move(f.sha256), f.bytes});
    }
    return out;
}

// Has three outcomes: a source, a successful read of no source, and an error.
json::Read<std::optional<StoredSource>> stored_source_from_json_value(const Json& value) {
    auto record = json::from_value<std::optional<StoredSourceRecord>>(value);
    if (!record) return std::unexpected(std::move(record.error()));
    // The explicit empty optional marks success without a source, as distinct from the unexpected
    // value returned for a failed read.
    if (!*record) return std::optional<StoredSource>{};
    // The first dereference opens the read result, the second the optional inside it; both were
    // checked above.
    auto source = source_to_paths(std::move(**record));
    if (!source) return std::unexpected(path_failure(source.error()));
    return std::optional<StoredSource>(std::move(*source));
}

// An absent source is written as null, the form that stored_source_from_json_value reads back as
// empty.
Json stored_source_to_json_value(const std::optional<StoredSource>& source) {
    if (!source) return nullptr;
    return json::to_value(source_record(*source));
}

json::Read<std::vector<StoredFingerprint>> stored_fingerprints_from_json_value(const Json& value) {
    auto records = json::from_value<std::vector<StoredFingerprintRecord>>(value);
    if (!records) return std::unexpected(std::move(records.error()));
    auto out = stored_fingerprints_to_paths(std::move(*records));
    if (!out) return std::unexpected(path_failure(out.error()));
    return std::move(*out);
}

Json stored_fingerprints_to_json_value(const std::vector<StoredFingerprint>& fingerprints) {
    return json::to_value(fingerprint_records(fingerprints));
}

// The conversions that can fail run before the plain members are moved across, and the job is a
// local value, so an error never hands out a half-filled job. If both the source and a fingerprint
// hold a bad path, the source's error is the one returned.
json::Read<StoredJob> StoredJob::from_json_value(const Json& value) {
    auto record = json::from_value<StoredJobRecord>(value);
    if (!record) return std::unexpected(std::move(record.error()));
    StoredJob job;
    if (record->source) {
        auto source = source_to_paths(std::move(*record->source));
        if (!source) return std::unexpected(path_failure(source.error()));
        job.source = std::move(*source);
    }
    auto sources = stored_fingerprints_to_paths(std::move(record->sources));
    if (!sources) return std::unexpected(path_failure(sources.error()));
    job.import_binding = std::move(record->import_binding);
    job.snapshot = std::move(record->snapshot);
    job.options = std::move(record->options);
    job.sources = std::move(*sources);
    job.package_verified = record->package_verified;
    job.published = record->published;
    job.headwords_verified = record->headwords_verified;
    job.base_version = std::move(record->base_version);
    job.generation = std::move(record->generation);
    return job;
}

// Mirrors from_json_value member by member. A new stored member has to be added to the record, its
// description and both functions, or it is lost when a job is written and read again.
Json StoredJob::to_json_value() const {
    StoredJobRecord r;
    r.import_binding = import_binding;
    if (source) r.source = source_record(*source);
    r.options = options;
    r.sources = fingerprint_records(sources);
    r.package_verified = package_verified;
    r.published = published;
    r.headwords_verified = headwords_verified;
    r.base_version = base_version;
    r.generation = generation;
    r.snapshot = snapshot;
    return json::to_value(r);
}

// Changes the job in place and returns how many path entries were replaced. A main file, two
// attachments, a scratch directory and three fingerprints give 7 if each one is rebased, or 6 if
// one fingerprint is not. A file named both as source and as fingerprint counts twice, since each
// entry is handled separately.
std::size_t rebase_stored_job_paths(StoredJob& job, const std::filesystem::path& old_root,
                                    const std::filesystem::path& new_root) {
    std::size_t moved = 0;
    auto rebase = [&](std::filesystem::path& p) {
        // An empty result from rebase_path leaves the path untouched and uncounted.
        if (auto next = rebase_path(p, old_root, new_root)) {
            p = std::move(*next);
            ++moved;
        }
    };
    if (job.source) {
        rebase(job.source->main);
        for (auto& a : job.source->attachments)
            rebase(a);
        rebase(job.source->scratch_dir);
    }
    // Fingerprints are handled even when the job has no source.
    for (auto& f : job.sources)
        rebase(f.path);
    return moved;
}

}  // namespace wordmere::records
