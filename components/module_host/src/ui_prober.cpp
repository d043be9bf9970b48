/*
 * Probes a module by opening its UI in a session of its own and waiting for the outcome. UiProber
 * starts the session through the service, and PendingUiProbe waits on its channel and closes the
 * session once an outcome arrives or the probe is destroyed. Both hold the service weakly, so
 * neither keeps it alive, and both must cope with its being gone.
 */
#include "wordmere/module_host/ui_prober.hpp"

#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/module_host/permissions.hpp"

namespace wordmere::module_host {

namespace {

namespace code = model::code;

class PendingUiProbe final : public modules::PendingProbe {
  public:
    PendingUiProbe(std::weak_ptr<ModuleService> service, ModuleService::UiProbe probe)
        : service_(std::move(service)), probe_(std::move(probe)) {}
    ~PendingUiProbe() override { finish(); }

    std::optional<model::Result<modules::ProbeReport>> wait_until(
        std::chrono::steady_clock::time_point deadline) override {
        // An outcome is delivered once; later calls return nothing.
        if (done_) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        // A deadline already past becomes a wait of zero, which still picks up an outcome that is
        // ready.
        auto outcome = probe_.ready.recv_for(
            deadline > now ? deadline - now : std::chrono::steady_clock::duration{});
        // A timeout leaves the session open, so the caller may wait again with a later deadline.
        if (!outcome && outcome.error() == base::RecvError::timed_out) return std::nullopt;
        // Without a page the panel can never report: the probe is as good as past its limit, and
        // ends as one, which says nothing against the module and leaves its status as it was.
        if (!(outcome && *outcome) && page_gone()) return std::nullopt;
        finish();
        // The outcome has two layers: a channel that closed without an answer gets an error of its
        // own, while an error sent through it is passed on as it is.
        if (!outcome) return std::unexpected(module_ui_error(code::module_ui_probe_closed));
        if (!*outcome) return std::unexpected(std::move(outcome->error()));
        return modules::ProbeReport{probe_.module_ref, probe_.provides};
    }

  private:
    // A service that no longer exists counts as a page that is gone.
    bool page_gone() const {
        const auto service = service_.lock();
        return !service || service->ui_probes_ended();
    }
    // The probe session never outlives the probe.
    void finish() {
        // Both wait_until and the destructor come here; the exchange makes sure the session is
        // closed only once.
        if (std::exchange(done_, true)) return;
        if (auto service = service_.lock()) service->close_ui_session(probe_.session);
    }
    std::weak_ptr<ModuleService> service_;
    ModuleService::UiProbe probe_;
    bool done_ = false;
};

class UiProber final : public modules::ModuleProber {
  public:
    explicit UiProber(std::weak_ptr<ModuleService> service) : service_(std::move(service)) {}
    std::unique_ptr<modules::PendingProbe> probe(const modules::InstalledModuleVersion& version,
                                                 const contracts::CoreCapabilities&) override {
        auto service = service_.lock();
        // Failures to start are wrapped as finished probes, so the caller handles them the same
        // way as a probe that ran.
        if (!service) {
            return modules::finished_probe(model::fail(code::module_runtime_unconfigured,
                                                       "Для модулей не настроено доверие сборки"));
        }
        auto started =
            service->start_ui_probe(version.manifest, version.module_ref, version.folder);
        if (!started) return modules::finished_probe(std::unexpected(std::move(started.error())));
        return std::make_unique<PendingUiProbe>(service_, std::move(*started));
    }

  private:
    std::weak_ptr<ModuleService> service_;
};

}  // namespace

std::shared_ptr<modules::ModuleProber> make_ui_prober(std::weak_ptr<ModuleService> service) {
    return std::make_shared<UiProber>(std::move(service));
}

}  // namespace wordmere::module_host
