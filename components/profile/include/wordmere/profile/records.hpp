#pragma once

// The two files the profile code writes once and reads back later, possibly after a crash or in
// another build: the backup receipt "backup.json" (pretty, two blanks an indent) and the restore
// journal "<key>.restore.json" (compact). Reading is strict: one value and only white space after
// it, every member present once, integers only and in range; members of other names are skipped.

#include <filesystem>
#include <string>
#include <string_view>

#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/records/backup.hpp"

namespace wordmere::profile {

using contracts::wire::NativePathV1;
using records::ProfileBackupFile;
using records::ProfileBackupReceipt;
using records::ProfilePackageRef;

// The folders a restore swaps: the restored copy, and where the previous profile goes.
struct RestoreJournal {
    NativePathV1 staged;
    NativePathV1 preserved;
    friend bool operator==(const RestoreJournal&, const RestoreJournal&) = default;
};
inline auto describe(json::of<RestoreJournal>) {
    return json::record("RestoreJournal", json::required("staged", &RestoreJournal::staged),
                        json::required("preserved", &RestoreJournal::preserved));
}

std::string receipt_to_json(const ProfileBackupReceipt& receipt);
std::string journal_to_json(const RestoreJournal& journal);
// A failure is "invalid_data"; the reader's own text never reaches the user.
model::Result<ProfileBackupReceipt> receipt_from_json(std::string_view text);
model::Result<RestoreJournal> journal_from_json(std::string_view text);

// The whole content of a file opened for reading (regular files only).
model::Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace wordmere::profile
