#pragma once

// The profile backup receipt as the core update's state file carries it, and the member writers
// of the core update's and module operations' records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/records/codec.hpp"
#include "wordmere/records/envelope.hpp"
#include "wordmere/records/module_ops.hpp"

namespace wordmere::records {

struct ProfileBackupFile {
    NativePathV1 relative_path;
    std::uint64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const ProfileBackupFile&, const ProfileBackupFile&) = default;
};
inline auto describe(json::of<ProfileBackupFile>) {
    return json::record("ProfileBackupFile",
                        json::required("relative_path", &ProfileBackupFile::relative_path),
                        json::required("bytes", &ProfileBackupFile::bytes),
                        json::required("sha256", &ProfileBackupFile::sha256));
}

struct ProfilePackageRef {
    std::string dictionary_id;
    std::string dictionary_version;
    friend bool operator==(const ProfilePackageRef&, const ProfilePackageRef&) = default;
};
inline auto describe(json::of<ProfilePackageRef>) {
    return json::record(
        "ProfilePackageRef", json::required("dictionary_id", &ProfilePackageRef::dictionary_id),
        json::required("dictionary_version", &ProfilePackageRef::dictionary_version));
}

struct ProfileBackupReceipt {
    std::string backup_id;
    std::string created_unix_seconds;  // Unix seconds, carried as text
    std::string core_version;
    std::uint32_t library_schema = 0;
    std::uint32_t user_schema = 0;
    std::vector<ProfileBackupFile> files;
    std::vector<ProfilePackageRef> packages;
    std::vector<contracts::ModuleRef> modules;

    // The member's position in the receipt ("backup_id" 0 … "modules" 7), 8 for any other name.
    static std::size_t json_field(std::string_view name);
    friend bool operator==(const ProfileBackupReceipt&, const ProfileBackupReceipt&) = default;
};
inline auto describe(json::of<ProfileBackupReceipt>) {
    using P = ProfileBackupReceipt;
    return json::record(
        "ProfileBackupReceipt", json::required("backup_id", &P::backup_id),
        json::required("created_unix_seconds", &P::created_unix_seconds),
        json::required("core_version", &P::core_version),
        json::required("library_schema", &P::library_schema),
        json::required("user_schema", &P::user_schema), json::required("files", &P::files),
        json::required("packages", &P::packages), json::required("modules", &P::modules));
}

// Compact text, as the state file holds it.
std::string to_app_json(const ProfileBackupReceipt& receipt);
// From JSON text: repeated members refused, members in any order, others skipped.
json::Read<ProfileBackupReceipt> receipt_from_app_json(std::string_view text);
json::Read<std::vector<ProfileBackupFile>> backup_files_from_app_json(std::string_view text);
json::Read<std::vector<ProfilePackageRef>> package_refs_from_app_json(std::string_view text);
json::Read<std::vector<contracts::ModuleRef>> module_refs_from_json(std::string_view text);

// Member writers: each adds one member to an object being written.
void write_files_json_field(json::Writer& w, const std::vector<ProfileBackupFile>& files);
void write_packages_json_field(json::Writer& w, const std::vector<ProfilePackageRef>& packages);
void write_modules_json_field(json::Writer& w, const std::vector<contracts::ModuleRef>& modules);
// "backup": the backup folder, always an object.
void write_backup_json_field(json::Writer& w, const NativePathV1& backup);
// "backup_receipt": always an object.
void write_backup_receipt_json_field(json::Writer& w, const ProfileBackupReceipt& receipt);
// "recovery": null, or the core update's recovery state (a described record of its own).
template <typename Recovery>
void write_recovery_json_field(json::Writer& w, const std::optional<Recovery>& recovery) {
    w.key("recovery");
    json::Codec<std::optional<Recovery>>::write(w, recovery);
}
// "receipt": null, or the module operation's receipt.
void write_receipt_json_field(json::Writer& w, const std::optional<ModuleOperationRef>& receipt);

}  // namespace wordmere::records
