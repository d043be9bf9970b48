#pragma once

// The persisted job: the `data` of a row of the `jobs` table. The fourteen snapshot members stand
// at its top level beside its own nine; paths are native paths in memory and stored paths in
// JSON, always written in the `NativePathV1` form.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/records/codec.hpp"
#include "wordmere/records/common.hpp"
#include "wordmere/records/library.hpp"

namespace wordmere::records {

using contracts::wire::ImportOptions;

struct ModuleBinding {
    contracts::ModuleRef module_ref;
    std::uint32_t worker_protocol = 0;
    std::uint32_t import_contract = 0;
    friend bool operator==(const ModuleBinding&, const ModuleBinding&) = default;
};
inline auto describe(json::of<ModuleBinding>) {
    return json::variant_record("ImportBinding::Module",
                                json::required("module_ref", &ModuleBinding::module_ref),
                                json::required("worker_protocol", &ModuleBinding::worker_protocol),
                                json::required("import_contract", &ModuleBinding::import_contract));
}

// An importer built into an earlier build; "builtin.import.dsl" "0.1.0" 1 is the only one.
struct LegacyBuiltinBinding {
    std::string capability_id;
    std::string capability_version;
    std::uint32_t import_contract = 0;
    static LegacyBuiltinBinding dsl() { return {"builtin.import.dsl", "0.1.0", 1}; }
    friend bool operator==(const LegacyBuiltinBinding&, const LegacyBuiltinBinding&) = default;
};
inline auto describe(json::of<LegacyBuiltinBinding>) {
    using L = LegacyBuiltinBinding;
    return json::variant_record("ImportBinding::LegacyBuiltin",
                                json::required("capability_id", &L::capability_id),
                                json::required("capability_version", &L::capability_version),
                                json::required("import_contract", &L::import_contract));
}

// The importer a job is bound to, tagged by `binding_kind`.
using ImportBinding = std::variant<ModuleBinding, LegacyBuiltinBinding>;
inline auto describe(json::of<ImportBinding>) {
    return json::internal<ImportBinding>("ImportBinding", "binding_kind",
                                         json::newtype<ModuleBinding>("module"),
                                         json::newtype<LegacyBuiltinBinding>("legacy_builtin"));
}

// The bindings as one JSON array, in list order (the host information answer).
Json import_bindings_to_json_value(const std::vector<ImportBinding>& bindings);

// The source and fingerprints as they stand in JSON, with stored paths.
struct StoredSourceRecord {
    StoredPath main;
    std::vector<StoredPath> attachments;
    StoredPath scratch_dir;
    std::optional<std::string> archive_member;  // left out when none
    friend bool operator==(const StoredSourceRecord&, const StoredSourceRecord&) = default;
};
inline auto describe(json::of<StoredSourceRecord>) {
    using S = StoredSourceRecord;
    return json::record("StoredSource", json::required("main", &S::main),
                        json::required("attachments", &S::attachments),
                        json::required("scratch_dir", &S::scratch_dir),
                        json::defaulted("archive_member", &S::archive_member).skip_if_none());
}

struct StoredFingerprintRecord {
    StoredPath path;
    std::string sha256;
    std::uint64_t bytes = 0;
    friend bool operator==(const StoredFingerprintRecord&,
                           const StoredFingerprintRecord&) = default;
};
inline auto describe(json::of<StoredFingerprintRecord>) {
    using F = StoredFingerprintRecord;
    return json::record("StoredFingerprint", json::required("path", &F::path),
                        json::required("sha256", &F::sha256), json::required("bytes", &F::bytes));
}

// In memory, with native paths.
struct StoredSource {
    std::filesystem::path main;
    std::vector<std::filesystem::path> attachments;
    std::filesystem::path scratch_dir;
    std::optional<std::string> archive_member;
    friend bool operator==(const StoredSource&, const StoredSource&) = default;
};

struct StoredFingerprint {
    std::filesystem::path path;
    std::string sha256;  // carried unchanged
    std::uint64_t bytes = 0;
    friend bool operator==(const StoredFingerprint&, const StoredFingerprint&) = default;
};

// The stored paths of a source's attachments as native paths, or the first path's failure
// ("invalid_native_path"); nothing of a partial list is returned.
Result<std::vector<std::filesystem::path>> stored_attachments_to_paths(
    std::vector<StoredPath> attachments);
Result<std::vector<StoredFingerprint>> stored_fingerprints_to_paths(
    std::vector<StoredFingerprintRecord> fingerprints);

// Null for none, else the source with its paths converted; a path that does not convert fails
// the read with "invalid_native_path".
json::Read<std::optional<StoredSource>> stored_source_from_json_value(const Json& value);
Json stored_source_to_json_value(const std::optional<StoredSource>& source);
json::Read<std::vector<StoredFingerprint>> stored_fingerprints_from_json_value(const Json& value);
Json stored_fingerprints_to_json_value(const std::vector<StoredFingerprint>& fingerprints);

struct StoredJob {
    std::optional<ImportBinding> import_binding;  // none for a rebuild; legacy DSL for old imports
    JobSnapshot snapshot;
    std::optional<StoredSource> source;
    ImportOptions options;
    std::vector<StoredFingerprint> sources;
    bool package_verified = false;
    bool published = false;
    bool headwords_verified = false;
    std::optional<std::string> base_version;
    std::optional<std::string> generation;

    // Reads a stored job from the value the catalog parsed. Members this record does not name
    // are dropped. Callers answer any failure with `AppError::invalid_data()`.
    static json::Read<StoredJob> from_json_value(const Json& value);
    // Every one of the 23 members, paths as `NativePathV1`, "archive_member" only when present.
    Json to_json_value() const;

    friend bool operator==(const StoredJob&, const StoredJob&) = default;
};

// Moves every path of the job's source and fingerprints that lies inside `old_root` (compared by
// whole components) to the same place inside `new_root`; paths elsewhere stay. Gives the number
// of paths moved.
std::size_t rebase_stored_job_paths(StoredJob& job, const std::filesystem::path& old_root,
                                    const std::filesystem::path& new_root);

}  // namespace wordmere::records
