/*
 * Builds an operation service whose surroundings a test controls directly. config() joins the
 * fixture's manager, prober and install options with a fake library whose public fields are the
 * test's switches and counters. The helpers that write versions, sets and catalogs hold the
 * registry lock until they return, so they are called between service calls. Tests that need
 * expiry take the clocked fixture, whose service reads a time that stands still between calls to
 * advance().
 */
#pragma once

// A module root for the module list, plan and operation tests: a module manager with its signing
// keys, a library that counts jobs as the test sets them, and registry writes that put versions,
// an active set and a stored catalog in place directly.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog_fixture.hpp"
#include "install_fixture.hpp"
#include "modules_test_support.hpp"
#include "wordmere/module_host/module_operations.hpp"
#include "wordmere/modules/registry_inventory.hpp"
#include "wordmere/modules/registry_operations.hpp"

namespace wordmere::module_host::testing {

// The lock guards jobs, and the counters are atomic so that a test can read them while the service
// runs. pins, writes_stopped and fail_jobs are plain fields: set them while no service call is
// running.
class FakeOperationLibrary final : public OperationLibrary {
  public:
    std::uint64_t core_job_count() override { return core_jobs.load(); }
    // Returns up to `limit` jobs with ids above `after`, in stored order, so paging relies on jobs
    // being kept in ascending id. With 105 jobs, after job-0100 and limit 100 give job-0101 to
    // job-0105; after the last id the page is empty.
    model::Result<std::vector<records::JobSnapshot>> list_jobs_page(
        std::optional<std::string> after, std::uint32_t limit) override {
        std::lock_guard guard(lock);
        // Counted before the failure check, so a failed read counts too.
        ++page_reads;
        if (fail_jobs) return std::unexpected(*fail_jobs);
        std::vector<records::JobSnapshot> out;
        for (const auto& job : jobs) {
            if (after && job.job_id <= *after) continue;
            if (out.size() == limit) break;
            out.push_back(job);
        }
        return out;
    }
    model::Result<modules::ModuleRefSet> job_pinned_modules() override {
        ++pin_reads;
        return pins;
    }
    model::Result<void> while_writable(const std::function<model::Result<void>()>& body) override {
        // Refuses without calling body, so nothing that body would do has happened.
        if (writes_stopped) {
            return model::fail(model::code::core_update_prepared,
                               "Запись остановлена для подготовленного обновления Core");
        }
        return body();
    }

    // Jobs "job-0001" … in ascending id, each in `stage`.
    void add_jobs(std::size_t count, records::JobStage stage) {
        std::lock_guard guard(lock);
        for (std::size_t i = 0; i < count; ++i) {
            records::JobSnapshot job;
            char id[16];
            // Numbering goes on across calls: after 100 jobs the next is job-0101. Ids are
            // compared as text, and the padding to four digits keeps that equal to number order up
            // to job-9999; job-10000 would sort before job-2000.
            std::snprintf(id, sizeof id, "job-%04zu", jobs.size() + 1);
            job.job_id = id;
            job.stage = stage;
            jobs.push_back(std::move(job));
        }
    }
    void finish_jobs() {
        std::lock_guard guard(lock);
        // The jobs stay stored and still appear in pages; only their stage changes.
        for (auto& job : jobs)
            job.stage = records::JobStage::ready;
    }

    std::mutex lock;
    std::vector<records::JobSnapshot> jobs;
    std::optional<model::AppError> fail_jobs;
    std::atomic<std::uint64_t> core_jobs = 0;
    modules::ModuleRefSet pins;
    bool writes_stopped = false;
    std::atomic<int> page_reads = 0;
    std::atomic<int> pin_reads = 0;
};

// The module tests' install fixture with the registry written directly.
class OperationsFixture : public ::testing::Test, public modules::testing::InstallFixture {
  protected:
    std::shared_ptr<FakeOperationLibrary> library = std::make_shared<FakeOperationLibrary>();
    // The manager stays the fixture's; the service borrows it.
    std::shared_ptr<modules::ModuleManager> shared_manager{manager.get(),
                                                           [](modules::ModuleManager*) {}};

    ModuleOperationConfig config() {
        ModuleOperationConfig c;
        c.manager = shared_manager;
        c.library = library;
        // The prober belongs to the fixture, so this pointer gets a deleter that does nothing.
        c.prober = std::shared_ptr<modules::ModuleProber>(&prober, [](modules::ModuleProber*) {});
        c.install = options;
        c.job_poll = std::chrono::milliseconds(5);
        return c;
    }

    // Writes to the registry only, the version first and then the status of that version.
    void store(const contracts::CatalogEntry& e, std::string_view status = "installed") {
        auto db = manager->lock_module_registry();
        ASSERT_TRUE(modules::record_module_version(*db, e, "author"));
        ASSERT_TRUE(modules::set_module_version_status(*db, e.module_ref, status));
    }
    // Makes `refs` the active set, as an operation's commit would.
    void activate(const std::vector<contracts::ModuleRef>& refs) {
        // `refs` is the whole new set, not an addition: an active module left out of it is
        // dropped, and an empty list clears the set.
        auto snapshot = manager->read_active_set().value();
        contracts::UpdatePlan plan;
        plan.base_revision = snapshot.revision;
        plan.previous = snapshot.active;
        for (const auto& ref : refs)
            plan.next[ref.id] = ref;
        // The id carries the revision the plan starts from, activate-0 at revision 0, so calls at
        // different revisions do not share an operation.
        const std::string id = "activate-" + std::to_string(snapshot.revision);
        auto db = manager->lock_module_registry();
        ASSERT_TRUE(modules::insert_module_operation(*db, id, plan));
        ASSERT_TRUE(modules::commit_activation(*db, id, plan));
    }
    void publish_catalog(std::uint64_t revision,
                         const std::vector<contracts::CatalogEntry>& entries) {
        // The signature is made over this exact text, so the same string is signed and stored.
        const std::string doc = modules::testing::catalog_json(revision, entries);
        auto db = manager->lock_module_registry();
        ASSERT_TRUE(
            modules::store_module_catalog(*db, doc, modules::testing::catalog_sig(trust, doc)));
    }
    void corrupt_catalog() {
        auto db = manager->lock_module_registry();
        // Storing accepts the cut-off JSON and the false signature; they come to light when the
        // catalog is loaded.
        ASSERT_TRUE(modules::store_module_catalog(*db, "{\"entries\":[", "not a signature"));
    }
};

// The fixture's operation service on a clock that the test moves.
class ClockedOperationsFixture : public OperationsFixture {
  protected:
    // Shared, because the clock function keeps its own pointer to the same time point: what
    // advance() adds is seen at the service's next reading.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    std::unique_ptr<ModuleOperationService> service;

    void SetUp() override {
        // The clock has to be set before the service is built, since the config is moved into it.
        auto c = config();
        c.clock = [now = now] { return *now; };
        service = std::make_unique<ModuleOperationService>(std::move(c));
    }
    void advance(std::chrono::seconds by) { *now += by; }
};

// A release that this Core refuses to run.
inline contracts::CatalogEntry incompatible(contracts::CatalogEntry e) {
    // `e` is a copy, so the caller's entry stays as it was. Only the required API range changes;
    // the module reference is kept.
    e.manifest.requires_.host_api = "^9";
    return e;
}

}  // namespace wordmere::module_host::testing
