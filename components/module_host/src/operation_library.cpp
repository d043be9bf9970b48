/*
 * Adapts the shared library service to the interface that module operations work through, mostly
 * by passing calls on. Pins are rebuilt as a reference set, and work that needs a writable library
 * is run under the service's guard.
 */
#include "wordmere/module_host/operation_library.hpp"

namespace wordmere::module_host {

namespace {

class ServiceOperations final : public OperationLibrary {
  public:
    explicit ServiceOperations(std::shared_ptr<library::LibraryService> service)
        : service_(std::move(service)) {}

    std::uint64_t core_job_count() override { return service_->core_job_count(); }
    model::Result<std::vector<records::JobSnapshot>> list_jobs_page(
        std::optional<std::string> after, std::uint32_t limit) override {
        return service_->list_jobs_page(std::move(after), limit);
    }
    model::Result<modules::ModuleRefSet> job_pinned_modules() override {
        auto pins = service_->job_pinned_modules();
        if (!pins) return std::unexpected(std::move(pins.error()));
        return modules::ModuleRefSet(pins->begin(), pins->end());
    }
    model::Result<void> while_writable(const std::function<model::Result<void>()>& body) override {
        // The guard lives until `body` has returned, so the whole body runs under it. If the guard
        // is refused, the body is not run and the refusal is returned.
        auto guard = service_->ensure_writable();
        if (!guard) return std::unexpected(std::move(guard.error()));
        return body();
    }

  private:
    std::shared_ptr<library::LibraryService> service_;
};

}  // namespace

std::shared_ptr<OperationLibrary> make_operation_library(
    std::shared_ptr<library::LibraryService> service) {
    return std::make_shared<ServiceOperations>(std::move(service));
}

}  // namespace wordmere::module_host
