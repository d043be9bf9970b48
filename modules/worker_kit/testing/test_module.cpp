#include "test_module.hpp"

#include <fstream>
#include <stdexcept>

#include "wordmere/contracts/capabilities.hpp"

namespace wordmere::worker_kit::testing {

worker::WorkerLaunch write_test_module(const std::filesystem::path& root,
                                       const TestModuleSpec& spec) {
    contracts::ModuleManifestV1 m;
    m.module_id = spec.module_id;
    m.version = *contracts::Version::parse("1.0.0");
    m.kind = contracts::ModuleKind::worker;
    m.target = std::string(contracts::kCoreTarget);
    m.requires_.host_api = "^1.0.0";
    m.requires_.worker_protocol = 1;
    if (spec.contract_member == "export_contract") {
        m.requires_.export_contract = 1;
    } else {
        m.requires_.import_contract = 1;
    }
    m.provides = spec.provides;
    m.entrypoint = "payload/worker";
    m.files.push_back({"payload/worker", 1, std::string(64, 'a'), true});
    m.provenance.sdk = *contracts::Version::parse("1.0.0");
    std::filesystem::create_directories(root / "payload");
    // The entrypoint must lie inside the module folder, and a confined worker executes nothing
    // outside it and the system: a script that starts the built program placed beside it, as a
    // package installs it (a hard link, or a copy across file systems).
    const auto program = root / "payload" / spec.program.filename();
    std::error_code linked;
    std::filesystem::create_hard_link(spec.program, program, linked);
    if (linked) std::filesystem::copy_file(spec.program, program);
    const auto script = root / "payload/worker";
    std::ofstream(script, std::ios::binary)
        << "#!/bin/sh\nexec '" << program.string() << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(root / "module.json", std::ios::binary) << m.to_json_bytes();
    if (!std::filesystem::exists(root / "module.json")) {
        throw std::runtime_error("cannot write the test module");
    }
    return worker::WorkerLaunch{m.module_ref(std::string(64, 'b')), root, m, m.entrypoint, {}};
}

}  // namespace wordmere::worker_kit::testing
