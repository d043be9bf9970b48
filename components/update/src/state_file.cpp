/*
 * Stores the update receipt as a JSON file in the recovery folder and reads it back. Loading goes
 * from a size-capped read through a shape check to the parser; saving turns the receipt into text
 * and writes it atomically.
 */
#include "wordmere/update/state_file.hpp"

#include <sys/stat.h>

#include "wordmere/model/codes/update.hpp"
#include "wordmere/storage/atomic_file.hpp"
#include "wordmere/update/file_checks.hpp"

namespace wordmere::update {

namespace code = model::code;

namespace {

bool is_json_space(char c) {
    // These are the four whitespace characters JSON allows. A wider test such as isspace would
    // also let through form feeds and vertical tabs.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Result<RecoveryReceipt> read_core_state(std::string_view bytes) {
    // The record engine also takes the array form; the file holds an object only.
    const auto first = std::find_if_not(bytes.begin(), bytes.end(), is_json_space);
    // " {...}" goes on to the parser, while "[...]" and empty or blank text are refused here.
    if (first == bytes.end() || *first != '{') {
        return std::unexpected(model::AppError::invalid_data());
    }
    auto receipt = json::from_text<RecoveryReceipt>(bytes);
    // The parser's own error is replaced, so callers see the same invalid-data error for a wrong
    // shape and for broken JSON.
    if (!receipt) return std::unexpected(model::AppError::invalid_data());
    return std::move(*receipt);
}

std::string write_core_state(const RecoveryReceipt& receipt) {
    return json::to_text(receipt);
}

Result<void> write_core_receipt_file(const std::filesystem::path& path, std::string_view bytes) {
    // An atomic write means a crash leaves either the old receipt or the new one, not a mixture.
    if (auto written = storage::atomic_write_file(storage::AtomicFile::make(path), bytes);
        !written) {
        return model::fail(code::core_receipt_write_failed,
                           "Не удалось сохранить журнал обновления Core");
    }
    return {};
}

Result<std::optional<RecoveryReceipt>> load_core_state(const std::filesystem::path& recovery_dir) {
    const auto path = recovery_dir / kStateFileName;
    struct stat st {};
    // Whatever keeps the metadata from being read means that no update is in progress.
    if (::stat(path.c_str(), &st) != 0) return std::optional<RecoveryReceipt>{};
    // Once the file is known to exist, failing to read or parse it is an error and not an empty
    // result. Callers can thus tell a damaged receipt from no update, and the cap bounds how much
    // is read.
    auto bytes = read_file_capped(path, kMaxStateFileBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto receipt = read_core_state(*bytes);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    return std::optional<RecoveryReceipt>(std::move(*receipt));
}

Result<void> save_core_state(const std::filesystem::path& recovery_dir,
                             const RecoveryReceipt& receipt) {
    return write_core_receipt_file(recovery_dir / kStateFileName, write_core_state(receipt));
}

}  // namespace wordmere::update
