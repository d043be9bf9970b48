#pragma once

// The module catalog's records: one release per entry, as the catalog lists it and the registry
// stores it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/module_id.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts {

// One release in the module catalog; also what the registry keeps for each stored version.
struct CatalogEntry {
    ModuleRef module_ref;
    ModuleManifestV1 manifest;
    std::uint64_t archive_bytes = 0;
    std::string url;

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;

    void to_registry_json(std::string& out) const;
    static json::Read<CatalogEntry> from_registry_json(std::string_view text);
    static json::Read<CatalogEntry> from_json_value(const json::Value& value);

    friend auto describe(json::of<CatalogEntry>) {
        return json::record("CatalogEntry", json::required("module_ref", &CatalogEntry::module_ref),
                            json::required("manifest", &CatalogEntry::manifest),
                            json::required("archive_bytes", &CatalogEntry::archive_bytes),
                            json::required("url", &CatalogEntry::url));
    }
};

// The content of one module catalog document. Only read, from the strictly parsed document.
struct ModuleCatalogSnapshot {
    std::uint64_t revision = 0;
    std::vector<CatalogEntry> entries;

    friend bool operator==(const ModuleCatalogSnapshot&, const ModuleCatalogSnapshot&) = default;

    static json::Read<ModuleCatalogSnapshot> from_json_value(const json::Value& value);
    // The catalog document's bytes (the caller bounds them first): "module_json_invalid".
    static model::Result<ModuleCatalogSnapshot> from_strict_json(std::string_view bytes);

    friend auto describe(json::of<ModuleCatalogSnapshot>) {
        return json::record("ModuleCatalogSnapshot",
                            json::required("revision", &ModuleCatalogSnapshot::revision),
                            json::required("entries", &ModuleCatalogSnapshot::entries));
    }
};

// Module id to the build that is (to be) active, one per module; written with its names in
// ascending byte order. A name must be a module id; it is not compared with the value's id.
using ModuleSet = std::map<std::string, ModuleRef>;
using ModuleSetCodec = json::MapCodec<std::string, ModuleRef, ModuleIdCodec>;

void module_set_to_json(const ModuleSet& set, std::string& out);
// Only white space may follow; a name given twice keeps the later value.
json::Read<ModuleSet> module_set_from_json(std::string_view text);

// One planned change of the active module set.
struct UpdatePlan {
    std::uint64_t base_revision = 0;
    std::uint64_t catalog_revision = 0;
    ModuleSet previous;
    ModuleSet next;
    std::vector<CatalogEntry> downloads;
    std::vector<ModuleRef> reused;
    std::uint64_t download_bytes = 0;

    friend bool operator==(const UpdatePlan&, const UpdatePlan&) = default;

    void to_json(std::string& out) const;
    static json::Read<UpdatePlan> from_json(std::string_view text);

    friend auto describe(json::of<UpdatePlan>) {
        using P = UpdatePlan;
        return json::record("UpdatePlan", json::required("base_revision", &P::base_revision),
                            json::required("catalog_revision", &P::catalog_revision),
                            json::required("previous", &P::previous).with<ModuleSetCodec>(),
                            json::required("next", &P::next).with<ModuleSetCodec>(),
                            json::required("downloads", &P::downloads),
                            json::required("reused", &P::reused),
                            json::required("download_bytes", &P::download_bytes));
    }
};

enum class ModuleOperationState {
    planned,
    downloading,
    verified,
    staged,
    probing,
    prepared,
    committed,
    ready,
    failed,
    cancelled,
    rolling_back,
    rolled_back,
};

inline auto describe(json::of<ModuleOperationState>) {
    return json::enumeration<ModuleOperationState>(
        "ModuleOperationState", "planned", "downloading", "verified", "staged", "probing",
        "prepared", "committed", "ready", "failed", "cancelled", "rolling_back", "rolled_back");
}

// ready, failed, cancelled and rolled_back end an operation.
bool is_final_state(ModuleOperationState state);
// The name between double quotation marks, as the registry's `state` column holds it.
void module_operation_state_to_json(ModuleOperationState state, std::string& out);
json::Read<ModuleOperationState> module_operation_state_from_json(std::string_view text);

// The registry form of a failure: code, message, retryable, job_id (written null when absent)
// and details (written null when there are none, object members in name order).
void app_error_to_registry_json(const model::AppError& error, std::string& out);
json::Read<model::AppError> app_error_from_registry_json(std::string_view text);

// Reads one registry JSON column with the reader named for it; only white space may follow.
// Every failure becomes "invalid_data".
template <typename T>
model::Result<T> read_registry_json_column(std::string_view text,
                                           json::Read<T> (*reader)(std::string_view)) {
    auto read = reader(text);
    if (!read) return std::unexpected(model::AppError::invalid_data(read.error()));
    return std::move(*read);
}

// Rows of a registry query, each already mapped to a record or a failure.
template <typename T>
using MappedRows = std::vector<model::Result<T>>;

// The first failing row's failure, and none of the rows; otherwise every row in order.
template <typename T>
model::Result<std::vector<T>> collect_rows(MappedRows<T> rows) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        if (!row) return std::unexpected(std::move(row.error()));
        out.push_back(std::move(*row));
    }
    return out;
}

struct PendingOperation {
    std::string id;
    UpdatePlan plan;
    ModuleOperationState state = ModuleOperationState::planned;
    friend bool operator==(const PendingOperation&, const PendingOperation&) = default;
};

struct StoredTrustDocument {
    std::string bytes;
    std::string signature;
    friend bool operator==(const StoredTrustDocument&, const StoredTrustDocument&) = default;
};

model::Result<std::vector<PendingOperation>> collect_pending_operation_rows(
    MappedRows<PendingOperation> rows);
model::Result<std::vector<CatalogEntry>> collect_module_version_rows(MappedRows<CatalogEntry> rows);
model::Result<std::vector<StoredTrustDocument>> collect_trust_document_rows(
    MappedRows<StoredTrustDocument> rows);

}  // namespace wordmere::contracts
