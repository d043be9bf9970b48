/*
 * Turns backup receipts and restore journals into JSON text and back, and reads whole files to
 * feed the parsers. Text that does not parse comes back as an invalid-data error, apart from I/O
 * failures.
 */
#include "wordmere/profile/records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs_detail.hpp"
#include "wordmere/base/unique_fd.hpp"

namespace wordmere::profile {

std::string receipt_to_json(const ProfileBackupReceipt& receipt) {
    return json::to_text_pretty(receipt);
}

std::string journal_to_json(const RestoreJournal& journal) {
    return json::to_text(journal);
}

model::Result<ProfileBackupReceipt> receipt_from_json(std::string_view text) {
    auto read = json::from_text<ProfileBackupReceipt>(text);
    if (!read) return std::unexpected(model::AppError::invalid_data(read.error()));
    return std::move(*read);
}

model::Result<RestoreJournal> journal_from_json(std::string_view text) {
    auto read = json::from_text<RestoreJournal>(text);
    if (!read) return std::unexpected(model::AppError::invalid_data(read.error()));
    return std::move(*read);
}

model::Result<std::string> read_whole_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
    // refuses it.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return detail::io_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return detail::io_errno(errno);
    // Devices and FIFOs get EISDIR too, not just folders.
    if (!S_ISREG(st.st_mode)) return detail::io_errno(EISDIR);
    std::string text;
    char buffer[65536];
    for (;;) {
        // A read may return less than asked, so only 0 ends the file.
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            // A signal came before any data was read, so the read is repeated.
            if (errno == EINTR) continue;
            return detail::io_errno(errno);
        }
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace wordmere::profile
