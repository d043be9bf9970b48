#pragma once

// The update state file `active.json` in the `core-recovery` folder: the record of the one update
// in progress (its state, the plan, the signed descriptors of the outgoing and the incoming
// build, the profile backup made before installation). It spans a restart: one build writes it,
// the next judges itself against it at start-up. Replaced whole and atomically, never edited.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "wordmere/contracts/catalog.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/records/backup.hpp"
#include "wordmere/update/descriptor.hpp"

namespace wordmere::update {

inline constexpr std::uint64_t kMaxStateFileBytes = 16777216;
inline constexpr std::string_view kStateFileName = "active.json";

// The states a record moves through; a text that is none of them is kept and ignored.
namespace state_name {
inline constexpr std::string_view prepared = "prepared";
inline constexpr std::string_view installing = "installing";
inline constexpr std::string_view awaiting_boot = "awaiting_boot";
inline constexpr std::string_view booting = "booting";
inline constexpr std::string_view healthy = "healthy";
inline constexpr std::string_view install_failed = "install_failed";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view interrupted_or_rolled_back = "interrupted_or_rolled_back";
}  // namespace state_name

struct CoreUpdatePlan {
    std::string previous_build_id;
    std::string next_build_id;
    std::string previous_version;
    std::string next_version;
    std::uint64_t registry_revision = 0;
    contracts::ModuleSet module_set;
    std::uint64_t download_bytes = 0;

    friend bool operator==(const CoreUpdatePlan&, const CoreUpdatePlan&) = default;
    friend auto describe(json::of<CoreUpdatePlan>) {
        using P = CoreUpdatePlan;
        return json::record(
            "CoreUpdatePlan", json::required("previous_build_id", &P::previous_build_id),
            json::required("next_build_id", &P::next_build_id),
            json::required("previous_version", &P::previous_version),
            json::required("next_version", &P::next_version),
            json::required("registry_revision", &P::registry_revision),
            json::required("module_set", &P::module_set).with<contracts::ModuleSetCodec>(),
            json::required("download_bytes", &P::download_bytes));
    }
};

// The record of `active.json`.
struct RecoveryReceipt {
    std::string id;
    std::string state;
    CoreUpdatePlan plan;
    SignedCore next;
    SignedCore previous;
    contracts::wire::NativePathV1 backup;
    records::ProfileBackupReceipt backup_receipt;
    std::optional<std::string> error;

    friend bool operator==(const RecoveryReceipt&, const RecoveryReceipt&) = default;
    friend auto describe(json::of<RecoveryReceipt>) {
        using R = RecoveryReceipt;
        return json::record(
            "RecoveryReceipt", json::required("id", &R::id), json::required("state", &R::state),
            json::required("plan", &R::plan), json::required("next", &R::next),
            json::required("previous", &R::previous),
            json::required("backup", &R::backup)
                .with<contracts::wire::NativePathCodec<contracts::wire::PathRoad::command>>(),
            json::required("backup_receipt", &R::backup_receipt),
            json::optional("error", &R::error));
    }
};

// Parses the file's bytes: one JSON object (white space around it), members in any order,
// unknown ones skipped, a repeated or missing required member refused, a missing `error` null.
// Any failure is "invalid_data".
Result<RecoveryReceipt> read_core_state(std::string_view bytes);
// The compact text, members in the record's order; unknown members read earlier are gone.
std::string write_core_state(const RecoveryReceipt& receipt);

// Replaces the file at `path` atomically (a ".atomicwrite" folder in its parent);
// "core_receipt_write_failed" on any failure, the old file untouched.
Result<void> write_core_receipt_file(const std::filesystem::path& path, std::string_view bytes);

// No file (missing, or its metadata unreadable): nothing. Otherwise the record, or the read's
// failure ("core_file_oversize", an I/O code, "invalid_data").
Result<std::optional<RecoveryReceipt>> load_core_state(const std::filesystem::path& recovery_dir);
Result<void> save_core_state(const std::filesystem::path& recovery_dir,
                             const RecoveryReceipt& receipt);

}  // namespace wordmere::update
