#pragma once

// Module folders that start the test worker, a sink that records what it receives, and a module
// registry of test folders behind the runtime's two registry calls.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process_name.hpp"
#include "test_support.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/worker/installed_modules.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::worker::test {

using namespace std::chrono_literals;

inline contracts::ModuleManifestV1 test_manifest(const std::string& id = "xq.test.importer") {
    contracts::ModuleManifestV1 m;
    m.module_id = id;
    m.version = contracts::Version::parse("1.2.0").value();
    m.kind = contracts::ModuleKind::worker;
    m.target = std::string(contracts::kCoreTarget);
    m.requires_.host_api = "^1";
    m.requires_.worker_protocol = 1;
    m.requires_.import_contract = 1;
    m.provides = {"import.dsl"};
    m.permissions = {"import.emit", "source.read"};
    m.source_filters = {contracts::SourceFilter{"DSL", {"dsl"}, true}};
    m.entrypoint = "payload/worker";
    m.files = {contracts::ModuleFile{"payload/worker", 4, std::string(64, 'a'), true}};
    m.provenance.sdk = contracts::Version::parse("1.0.0").value();
    return m;
}

// The built program placed inside a module folder, as a package installs it: a confined worker
// executes nothing outside its module and the system. A hard link where the folders share a file
// system, else a copy.
inline void place_program(const std::filesystem::path& program, const std::filesystem::path& at) {
    std::error_code ec;
    std::filesystem::create_hard_link(program, at, ec);
    if (ec) std::filesystem::copy_file(program, at);
}

// An installed module folder whose entrypoint is a script starting the test worker with the
// scenario (and further variables) in its environment.
class TestModule {
  public:
    explicit TestModule(std::string scenario, std::map<std::string, std::string> env = {},
                        std::function<void(contracts::ModuleManifestV1&)> tweak = {})
        : manifest_(test_manifest()) {
        if (tweak) tweak(manifest_);
        ref_ = manifest_.module_ref(std::string(64, 'b'));
        std::filesystem::create_directories(dir_ / "payload");
        std::string script = "#!/bin/sh\nexport WORDMERE_TEST_WORKER='" + scenario + "'\n";
        for (const auto& [k, v] : env)
            script += "export " + k + "='" + v + "'\n";
        place_program(WORDMERE_TEST_WORKER, dir_ / "payload/test_worker");
        script += "exec '" + (dir_ / "payload/test_worker").string() + "' \"$@\"\n";
        write_file(dir_ / "payload/worker", script);
        std::filesystem::permissions(dir_ / "payload/worker", std::filesystem::perms::owner_all);
        write_file(dir_ / "module.json", manifest_.to_json_bytes());
    }

    const std::filesystem::path& folder() const { return dir_.path(); }
    const contracts::ModuleManifestV1& manifest() const { return manifest_; }
    const contracts::ModuleRef& ref() const { return ref_; }

    WorkerLaunch launch(WorkerLimits limits = {}) const {
        return WorkerLaunch{ref_, dir_.path(), manifest_, manifest_.entrypoint, limits};
    }

  private:
    TempDir dir_;
    contracts::ModuleManifestV1 manifest_;
    contracts::ModuleRef ref_;
};

// While it lives, workers start unconfined: for a test that reads what a worker reports into a
// folder of the test's own, which a confined worker may not write.
struct UnconfinedWorkers {
    UnconfinedWorkers() { set_worker_confinement(false); }
    ~UnconfinedWorkers() { set_worker_confinement(true); }
    UnconfinedWorkers(const UnconfinedWorkers&) = delete;
    UnconfinedWorkers& operator=(const UnconfinedWorkers&) = delete;
};

// A loopback TCP listener of the Core's with a backlog, so that an allowed connection succeeds
// unaccepted.
struct Listener {
    base::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port = 0;
    Listener() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(fd.get(), 8) != 0 ||
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port = ntohs(at.sin_port);
    }
    // As /proc/net/tcp writes its local address: "0100007F:<the port in four hex digits>".
    std::string as_listed() const {
        char text[32];
        std::snprintf(text, sizeof text, "0100007F:%04X", port);
        return text;
    }
};

// Short limits, so that the tests of time-outs and cancellation take a moment only.
inline WorkerLimits quick_limits() {
    return WorkerLimits{std::chrono::milliseconds(800), std::chrono::milliseconds(800),
                        std::chrono::milliseconds(200)};
}

// Writes down every record it receives.
class RecordingSink : public model::ImportSink {
  public:
    std::vector<std::string> entries;
    std::vector<std::string> titles;
    std::map<std::string, std::string> resources;  // key to bytes

    model::Result<void> entry(model::ImportedEntry e) override {
        entries.push_back(e.display_headword);
        return {};
    }
    model::Result<void> metadata(model::DictionaryMetadata m) override {
        titles.push_back(m.title);
        return {};
    }
    model::Result<void> resource(std::string key, std::filesystem::path file) override {
        resources[key] = read_file(file);
        return {};
    }
};

// A source whose scratch folder lies in a job folder of its own. The scratch folder is where a
// test's confined worker may write what it reports; the rest of the job folder is the Core's.
struct JobFolder {
    TempDir dir;
    std::filesystem::path scratch() const { return dir / "scratch"; }
    records::StoredSource source() const {
        records::StoredSource s;
        s.main = dir / "a.dsl";
        s.scratch_dir = scratch();
        return s;
    }
};

// The module registry as the tests set it up: the versions stored, the active set, and which
// versions are installed (their folders).
class FakeModules final : public InstalledModules {
  public:
    modules::ActiveSetSnapshot snapshot;
    std::map<std::string, std::filesystem::path> installed;  // by ModuleRef text
    std::shared_ptr<modules::InUseTable> in_use = std::make_shared<modules::InUseTable>();

    static std::string key(const contracts::ModuleRef& r) {
        return r.id + "@" + r.version.to_string() + "#" + r.archive_sha256;
    }
    void add(const contracts::ModuleManifestV1& manifest, const contracts::ModuleRef& ref,
             const std::filesystem::path& folder, bool active = true) {
        contracts::CatalogEntry e;
        e.module_ref = ref;
        e.manifest = manifest;
        snapshot.versions.push_back(e);
        if (active) snapshot.active[ref.id] = ref;
        installed[key(ref)] = folder;
    }
    void add(const TestModule& m, bool active = true) {
        add(m.manifest(), m.ref(), m.folder(), active);
    }

    Result<modules::ActiveSetSnapshot> read_active_set() override { return snapshot; }
    Result<InstalledWorker> find_installed_version(const contracts::ModuleRef& ref) override {
        const auto found = installed.find(key(ref));
        const auto active = snapshot.active.find(ref.id);
        if (found == installed.end() || active == snapshot.active.end() ||
            !(active->second == ref)) {
            return model::fail(model::code::module_version_unavailable,
                               "Установленная версия модуля недоступна");
        }
        modules::InstalledVersion v;
        for (const auto& e : snapshot.versions)
            if (e.module_ref == ref) v.manifest = e.manifest;
        v.folder = found->second;
        return modules::acquire_version_lease(in_use, ref, std::move(v));
    }
};

}  // namespace wordmere::worker::test
