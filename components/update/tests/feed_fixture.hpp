#pragma once

// A release feed on the loopback HTTPS server for the feed and install tests: "latest.json", the
// signed descriptor and its signature, the updater's metadata and the installer, all made for
// the run (descriptor signed by the trust fixture, installer signed with minisign).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "update_test_support.hpp"
#include "wordmere/base/ascii.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/net_testing/https_server.hpp"
#include "wordmere/update/feed.hpp"

namespace wordmere::update::testing {

using net_testing::Reply;

inline const std::string kFeedPath = "/Wordmere/core/zuno/";

inline Reply body(std::string text) {
    Reply r;
    r.body = std::move(text);
    return r;
}

class Feed {
  public:
    Trusted trusted;
    MinisignKeys keys;
    std::unique_ptr<net_testing::HttpsServer> server = net_testing::HttpsServer::start();
    storage::testing::TempFolder folder;
    std::string installer = "the new build " + std::string(1000, 'n');
    std::shared_ptr<CoreUpdateRuntime> runtime;

    explicit Feed(InstallLayout layout = InstallLayout::single_file) {
        if (!server) throw std::runtime_error("no test server");
        fs::create_directories(folder / "install");
        write_file(folder / "install" / "wordmere-zuno", "the old build");
        RuntimeParts parts;
        parts.manager = trusted.manager;
        parts.capabilities = caps("0.4.20");
        parts.build_id = "zuno/0.4.20/" + std::string(40, 'a');
        parts.working_folder = folder / "profile";
        parts.recovery_folder = folder / "core-recovery";
        parts.settings.feed_base = server->url(kFeedPath);
        parts.settings.updater_public_key = keys.public_base64();
        parts.settings.layout = layout;
        parts.settings.install_target = folder / "install" / "wordmere-zuno";
        parts.settings.extra_ca_file = server->ca_file();
        parts.settings.free_space = [](const fs::path&) -> Result<std::uint64_t> {
            return std::uint64_t{1} << 40;
        };
        runtime = create_core_update_runtime(std::move(parts)).value();
    }

    std::string artifact_name() const {
        return runtime->settings.layout == InstallLayout::folder ? "linux-x86_64.zip"
                                                                 : "linux-x86_64";
    }
    std::string descriptor_path(const std::string& version) const {
        return kFeedPath + version + "/Wordmere-Zuno-" + version + "-" + artifact_name() + ".json";
    }
    std::string installer_signature() const { return base::base64_encode(keys.sign(installer)); }

    // A descriptor of `version` for the installer, its updater pointing at this server.
    json::Value descriptor(const std::string& version = "0.5.0") const {
        json::Value d = descriptor_value(version);
        d["artifact"]["bytes"] = installer.size();
        d["artifact"]["sha256"] = base::sha256_hex(installer).value();
        d["updater"]["url"] = server->url("/dl/installer");
        d["updater"]["metadata_url"] = server->url("/updater.json");
        d["updater"]["signature"] = installer_signature();
        return d;
    }

    void publish_latest(const std::string& version) {
        server->route(kFeedPath + "latest.json", body(R"({"version":")" + version + "\"}"));
    }
    // The signed descriptor of `d` under the feed's address for `feed_version`.
    void publish_descriptor(const json::Value& d, const std::string& feed_version) {
        const auto pair = trusted.sign(d);
        server->route(descriptor_path(feed_version), body(pair.bytes));
        server->route(descriptor_path(feed_version) + ".sig", body(pair.signature));
    }
    void publish_updater(const std::string& version, const std::string& url,
                         const std::string& signature) {
        json::Value meta = {{"version", version}, {"url", url}, {"signature", signature}};
        server->route("/updater.json", body(json::to_text(meta)));
    }
    // Everything for a release of `version` that passes.
    void publish_release(const std::string& version = "0.5.0") {
        publish_latest(version);
        publish_descriptor(descriptor(version), version);
        publish_updater(version, server->url("/dl/installer"), installer_signature());
        server->route("/dl/installer", body(installer));
    }

    bool requested(const std::string& target) const {
        for (const auto& r : server->requests()) {
            if (r.target == target) return true;
        }
        return false;
    }
    // The Accept header of the first request for `target`; none when there is none.
    std::optional<std::string> accepted(const std::string& target) const {
        for (const auto& r : server->requests()) {
            if (r.target != target) continue;
            for (const auto& [name, value] : r.headers) {
                if (base::equals_ascii_ci(name, "Accept")) return value;
            }
            return std::nullopt;
        }
        return std::nullopt;
    }
};

}  // namespace wordmere::update::testing
