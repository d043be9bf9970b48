/*
 * Builds the shared state that core updates work on and supplies the pieces around it. The library
 * is reached through a link that holds it weakly and gives out a short-lived owning adapter on
 * request. Other functions measure free disk space and describe the build, with or without a
 * runtime.
 */
#include "wordmere/update/runtime.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "wordmere/library/library_service.hpp"

namespace wordmere::update {

namespace {

// Forwards each call to the service and owns a share of it, so the service cannot be destroyed
// while an adapter exists.
class ServiceAccess final : public LibraryAccess {
  public:
    explicit ServiceAccess(std::shared_ptr<library::LibraryService> service)
        : service_(std::move(service)) {}
    std::uint64_t core_job_count() const override { return service_->core_job_count(); }
    Result<std::vector<records::JobSnapshot>> list_jobs_page(std::optional<std::string> after,
                                                             std::uint32_t limit) override {
        return service_->list_jobs_page(std::move(after), limit);
    }
    Result<void> ensure_no_active_jobs() override { return service_->ensure_no_active_jobs(); }
    void resume_writes() override { service_->resume_writes(); }

  private:
    std::shared_ptr<library::LibraryService> service_;
};

}  // namespace

LibraryLink library_link(std::weak_ptr<library::LibraryService> service) {
    // The closure keeps only the weak pointer, so a stored link does not prolong the service's
    // life. Callers must expect null once the service is gone, and should drop the result soon,
    // since it holds the service open.
    return [service = std::move(service)]() -> std::shared_ptr<LibraryAccess> {
        auto strong = service.lock();
        if (!strong) return nullptr;
        return std::make_shared<ServiceAccess>(std::move(strong));
    };
}

Result<std::uint64_t> volume_free_bytes(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        return std::unexpected(model::AppError::from_errno(errno));
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are
    // widened before multiplying: 2,000,000 blocks of 4096 bytes make 8,192,000,000, which does
    // not fit in 32 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

Result<std::shared_ptr<CoreUpdateRuntime>> create_core_update_runtime(RuntimeParts parts) {
    std::error_code ec;
    // A folder that already exists is not an error. This runs before anything is moved out of
    // parts, so a failure leaves no half-filled runtime.
    std::filesystem::create_directories(parts.recovery_folder, ec);
    if (ec) return std::unexpected(model::AppError::from_io_error(ec));
    auto runtime = std::make_shared<CoreUpdateRuntime>();
    runtime->capabilities = std::move(parts.capabilities);
    runtime->build_id = std::move(parts.build_id);
    runtime->working_folder = std::move(parts.working_folder);
    runtime->recovery_folder = std::move(parts.recovery_folder);
    runtime->manager = std::move(parts.manager);
    runtime->library = std::move(parts.library);
    runtime->module_operations = std::move(parts.module_operations);
    runtime->settings = std::move(parts.settings);
    return runtime;
}

CoreBuildInfo core_build_info(const CoreUpdateRuntime& runtime) {
    // The layout alone decides both flags. ApplicationUpdater::make likewise refuses the layout
    // none.
    const bool installs = runtime.settings.layout != InstallLayout::none;
    return CoreBuildInfo{runtime.capabilities.core_version.to_string(), runtime.build_id, installs,
                         installs, std::nullopt};
}

CoreBuildInfo core_build_info_unconfigured() {
    // Without a runtime, version and build id come from the values compiled into the program, and
    // both install flags are off.
    return CoreBuildInfo{std::string(compiled_core_version()), compiled_build_id(), false, false,
                         std::nullopt};
}

}  // namespace wordmere::update
