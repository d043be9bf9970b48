// The removal of an inactive module's stored versions, under the library's write lock so that
// no job can pin a version between the reading of the pins and the deletion.

#include "operation_shared.hpp"

namespace wordmere::module_host {

model::Result<void> ModuleOperationService::run_module_removal(std::string_view module_id) {
    auto& manager = *shared_->config.manager;
    auto& library = *shared_->config.library;
    return library.while_writable([&]() -> model::Result<void> {
        auto pins = library.job_pinned_modules();
        if (!pins) return std::unexpected(std::move(pins.error()));
        manager.set_job_pinned_modules(*pins);
        return manager.remove_module_versions(module_id);
    });
}

}  // namespace wordmere::module_host
