/*
 * Converts backup receipts and their parts between records and JSON, leaving the format itself to
 * the json codecs. The read functions turn a whole text into one record or list and hand back the
 * codec's result, errors included. The field writers instead add one named member to an object
 * that the caller already has open on the Writer, so several can be called in turn to build a
 * larger answer.
 */
#include "wordmere/records/backup.hpp"

#include <array>

namespace wordmere::records {

// Returns the position of the name in this list, so "files" gives 5, and the list's size, 8, for
// an unknown name. Callers must test for that value before using the result as an index.
std::size_t ProfileBackupReceipt::json_field(std::string_view name) {
    static constexpr std::array<std::string_view, 8> names = {
        "backup_id",    "created_unix_seconds",
        "core_version", "library_schema",
        "user_schema",  "files",
        "packages",     "modules"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return names.size();
}

std::string to_app_json(const ProfileBackupReceipt& receipt) {
    return json::to_text(receipt);
}

json::Read<ProfileBackupReceipt> receipt_from_app_json(std::string_view text) {
    return json::from_text<ProfileBackupReceipt>(text);
}

json::Read<std::vector<ProfileBackupFile>> backup_files_from_app_json(std::string_view text) {
    return json::from_text<std::vector<ProfileBackupFile>>(text);
}

json::Read<std::vector<ProfilePackageRef>> package_refs_from_app_json(std::string_view text) {
    return json::from_text<std::vector<ProfilePackageRef>>(text);
}

json::Read<std::vector<contracts::ModuleRef>> module_refs_from_json(std::string_view text) {
    return json::from_text<std::vector<contracts::ModuleRef>>(text);
}

// Writes neither the opening nor the closing brace. The key must come directly before its value,
// so nothing may be written between the two calls.
void write_files_json_field(json::Writer& w, const std::vector<ProfileBackupFile>& files) {
    w.key("files");
    json::Codec<std::vector<ProfileBackupFile>>::write(w, files);
}

void write_packages_json_field(json::Writer& w, const std::vector<ProfilePackageRef>& packages) {
    w.key("packages");
    json::Codec<std::vector<ProfilePackageRef>>::write(w, packages);
}

void write_modules_json_field(json::Writer& w, const std::vector<contracts::ModuleRef>& modules) {
    w.key("modules");
    json::Codec<std::vector<contracts::ModuleRef>>::write(w, modules);
}

void write_backup_json_field(json::Writer& w, const NativePathV1& backup) {
    w.key("backup");
    json::Codec<NativePathV1>::write(w, backup);
}

void write_backup_receipt_json_field(json::Writer& w, const ProfileBackupReceipt& receipt) {
    w.key("backup_receipt");
    json::Codec<ProfileBackupReceipt>::write(w, receipt);
}

// The key is written even when the optional is empty; what stands as its value is then up to the
// codec.
void write_receipt_json_field(json::Writer& w, const std::optional<ModuleOperationRef>& receipt) {
    w.key("receipt");
    json::Codec<std::optional<ModuleOperationRef>>::write(w, receipt);
}

}  // namespace wordmere::records
