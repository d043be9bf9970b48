#pragma once

// What the core update tests share: a trust state with a signing key made for the run, a module
// manager over a temporary root, a valid descriptor to mutate and sign, and minisign keys and
// signatures made by Debian's minisign program.

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "signing.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/trust.hpp"
#include "wordmere/json/reader.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/update/descriptor.hpp"
#include "wordmere/update/runtime.hpp"

extern char** environ;

namespace wordmere::update::testing {

namespace fs = std::filesystem;
using storage::testing::read_file;
using storage::testing::write_file;

inline contracts::CoreCapabilities caps(const std::string& version) {
    return contracts::CoreCapabilities::make(version, contracts::kCoreTarget).value();
}

// A descriptor of `version` that passes every check, as a JSON value to mutate.
inline json::Value descriptor_value(const std::string& version = "0.5.0",
                                    const std::string& build_id = "") {
    json::Value d = json::Value::object();
    d["descriptor_version"] = 1;
    d["kind"] = "core";
    d["version"] = version;
    d["target"] = contracts::kCoreTarget;
    d["build_id"] = build_id.empty() ? "zuno/" + version + "/" + std::string(40, 'b') : build_id;
    d["validation"] = false;
    d["artifact"] = {{"file", "Wordmere-Zuno-" + version + "-linux-x86_64"},
                     {"sha256", std::string(64, 'c')},
                     {"bytes", 1000}};
    d["capabilities"] = caps(version).to_json_value();
    d["schemas"] = {{"min", 1}, {"max", 2}};
    d["updater"] = {{"version", version},
                    {"url", "https://feed.test/Wordmere-Zuno-" + version},
                    {"metadata_url", "https://feed.test/updater.json"},
                    {"signature", "c2ln"}};
    d["provenance"] = {{"git_sha", std::string(40, 'b')},
                       {"lockfiles", json::Value::object()},
                       {"toolchains", json::Value::object()},
                       {"sdk", "1.0.0"}};
    return d;
}

inline std::string text_of(const json::Value& v) {
    return json::to_text(v);
}

// A trust state whose key "author" signs descriptors, and a manager over a temporary root.
struct Trusted {
    storage::testing::TempFolder folder;
    modules::testing::TrustFixture trust;
    std::shared_ptr<modules::ModuleManager> manager;

    explicit Trusted(const std::string& core_version = "0.4.20") {
        auto opened =
            modules::ModuleManager::open(folder / "modules", trust.state, caps(core_version));
        if (!opened) throw std::runtime_error(opened.error().to_text());
        manager = std::shared_ptr<modules::ModuleManager>(std::move(*opened));
    }

    SignedCore sign(const std::string& bytes) const {
        return SignedCore{bytes, trust.author.detached("author", contracts::kCoreDomain, bytes)};
    }
    SignedCore sign(const json::Value& v) const { return sign(text_of(v)); }

    // Accepts a second trust document that revokes what is given.
    void revoke(const std::vector<std::string>& keys, const std::vector<std::string>& artifacts) {
        modules::testing::TestKey next;
        const auto doc = modules::testing::trust_document(
            2, {{"author", trust.author.public_base64()}, {"other", next.public_base64()}}, keys,
            artifacts);
        auto state = manager->lock_trust_state();
        auto applied = modules::verify_trust_document(
            *state, doc, trust.root.sign(contracts::kTrustDomain, doc));
        if (!applied) throw std::runtime_error(applied.error().to_text());
    }
};

// Runs a program with its arguments (no shell); its exit status.
inline int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair made for the run, without a password.
struct MinisignKeys {
    storage::testing::TempFolder folder;
    fs::path pub = folder / "key.pub";
    fs::path sec = folder / "key.sec";

    MinisignKeys() {
        if (run_program({WORDMERE_MINISIGN, "-G", "-W", "-q", "-p", pub.string(), "-s",
                         sec.string()}) != 0) {
            throw std::runtime_error("minisign -G failed");
        }
    }
    std::string public_file() const { return read_file(pub); }
    // The base64 form of the public key file, as the build carries it.
    std::string public_base64() const { return base::base64_encode(public_file()); }

    // The signature file's text for `data`.
    std::string sign(const std::string& data, bool legacy = false,
                     const std::string& comment = "release") const {
        const fs::path file = folder / "data";
        const fs::path sig = folder / "data.minisig";
        write_file(file, data);
        std::vector<std::string> args = {
            WORDMERE_MINISIGN, "-S", "-s",         sec.string(), "-m",
            file.string(),     "-x", sig.string(), "-t",         comment};
        if (legacy) args.push_back("-l");
        if (run_program(args) != 0) throw std::runtime_error("minisign -S failed");
        return read_file(sig);
    }
};

inline std::span<const std::byte> bytes_of(std::string_view s) {
    return std::as_bytes(std::span(s.data(), s.size()));
}

}  // namespace wordmere::update::testing
