/*
 * Gives the rest of the program guarded access to a ModuleManager and two small helpers, a
 * size-bounded file reader and a text joiner. The slot hands out shared ownership under its mutex,
 * so a manager obtained from it stays alive after another set() replaces it.
 * require_module_manager turns an empty slot into an error worded for the kind of caller.
 */
#include "wordmere/modules/host_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zip_archive.hpp"

namespace wordmere::modules {

namespace code = model::code;

void ModuleManagerSlot::set(std::shared_ptr<ModuleManager> manager) {
    std::lock_guard lock(mutex_);
    manager_ = std::move(manager);
}

std::shared_ptr<ModuleManager> ModuleManagerSlot::get() const {
    std::lock_guard lock(mutex_);
    return manager_;
}

model::Result<std::shared_ptr<ModuleManager>> require_module_manager(const ModuleManagerSlot& slot,
                                                                     ManagerUser user) {
    if (auto manager = slot.get()) return manager;
    return model::fail(code::module_runtime_unconfigured,
                       user == ManagerUser::operations
                           ? "В этой сборке не настроен публичный корень доверия модулей"
                           : "Для модулей не настроено доверие сборки");
}

model::Result<std::string> read_module_file_limited(const std::filesystem::path& path,
                                                    std::size_t limit) {
    auto fd = detail::open_regular_file(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(model::AppError::from_errno(errno));
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        return model::fail(code::module_manifest_invalid, model::message::module_ui_failed);
    }
    // One byte more than the limit, so that a file that grew after fstat is noticed. With limit 4
    // the buffer holds 5: a 4-byte file ends with done = 4 and passes, while a fifth byte makes
    // done = 5 and fails below.
    std::string out(limit + 1, '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd->get(), out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(model::AppError::from_errno(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done > limit) {
        return model::fail(code::module_manifest_invalid, model::message::module_ui_failed);
    }
    out.resize(done);
    return out;
}

// An absent detail adds nothing; a present but empty one still adds the separator.
std::string format_with_optional_detail(std::string_view text,
                                        std::optional<std::string_view> detail) {
    std::string out(text);
    if (detail) {
        out += " \u203A ";
        out += *detail;
    }
    return out;
}

}  // namespace wordmere::modules
