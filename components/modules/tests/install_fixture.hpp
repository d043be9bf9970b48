#pragma once

// A module root with signed packages to install, and a prober that answers as a test tells it:
// confirming, failing, reporting something else, or never ending.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "wmmod_builder.hpp"
#include "wordmere/modules/installer.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules::testing {

class FakeProber final : public ModuleProber {
  public:
    // Called on the installer's thread when a probe starts; gives the report, or nothing for a
    // probe that never ends.
    std::function<std::optional<Result<ProbeReport>>(const InstalledModuleVersion&)> answer =
        [](const InstalledModuleVersion& v) -> std::optional<Result<ProbeReport>> {
        return Result<ProbeReport>(ProbeReport{v.module_ref, v.manifest.provides});
    };
    std::vector<contracts::ModuleRef> probed;
    std::atomic<int> abandoned = 0;

    std::unique_ptr<PendingProbe> probe(const InstalledModuleVersion& version,
                                        const contracts::CoreCapabilities&) override {
        probed.push_back(version.module_ref);
        auto outcome = answer(version);
        if (outcome) return finished_probe(std::move(*outcome));
        return std::make_unique<Hanging>(abandoned);
    }

  private:
    class Hanging final : public PendingProbe {
      public:
        explicit Hanging(std::atomic<int>& abandoned) : abandoned_(abandoned) {}
        ~Hanging() override { ++abandoned_; }
        std::optional<Result<ProbeReport>> wait_until(
            std::chrono::steady_clock::time_point deadline) override {
            std::this_thread::sleep_until(deadline);
            return std::nullopt;
        }

      private:
        std::atomic<int>& abandoned_;
    };
};

class InstallFixture {
  protected:
    storage::testing::TempFolder dir;
    TrustFixture trust;
    std::unique_ptr<ModuleManager> manager =
        ModuleManager::open(dir / "modules", trust.state, core()).value();
    FakeProber prober;
    model::CancelToken cancel;
    InstallOptions options = [] {
        InstallOptions o;
        o.probe_timeout = std::chrono::milliseconds(100);
        return o;
    }();

    // A signed package's bytes and the release the catalog would list for it.
    struct Package {
        std::string bytes;
        contracts::CatalogEntry entry;
    };
    Package package(const std::string& id, const std::string& version = "1.0.0",
                    std::map<std::string, std::string> deps = {}) {
        PackageBuilder b(trust, id, version);
        b.manifest.dependencies = std::move(deps);
        Package p;
        p.bytes = b.bytes();
        contracts::CatalogEntry& e = p.entry;
        e.manifest = b.manifest;
        e.module_ref = b.manifest.module_ref(sha256_of(p.bytes));
        e.archive_bytes = p.bytes.size();
        // Nothing listens there: a release taken from the cache makes no request.
        e.url = "https://127.0.0.1:9/" + id + ".wmmod";
        return p;
    }
    // The package as the download cache holds it.
    void cache(const Package& p) {
        PackageBuilder::write_bytes(manager->store().archive_path(p.entry.module_ref).value(),
                                    p.bytes);
    }

    // A plan onto the current set plus `entries`, all of them to be downloaded.
    contracts::UpdatePlan plan_with(const std::vector<contracts::CatalogEntry>& entries) {
        auto snapshot = manager->read_active_set().value();
        contracts::UpdatePlan plan;
        plan.base_revision = snapshot.revision;
        plan.previous = snapshot.active;
        plan.next = snapshot.active;
        for (const auto& e : entries) {
            plan.next[e.module_ref.id] = e.module_ref;
            plan.downloads.push_back(e);
            plan.download_bytes += e.archive_bytes;
        }
        return plan;
    }

    Result<ActivationReceipt> apply(const contracts::UpdatePlan& plan,
                                    const std::string& id = "op-1") {
        return apply_module_plan(*manager, plan, prober, cancel, id, options);
    }
    StoredOperation row(const std::string& id = "op-1") {
        return manager->load_module_operation(id).value();
    }
    std::optional<std::string> status(const contracts::ModuleRef& ref) {
        auto s = manager->read_version_status(ref).value();
        if (!s) return std::nullopt;
        return s->status;
    }
};

}  // namespace wordmere::modules::testing
