#include "wordmere/module_host/asset_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "wordmere/article/testing/http_client.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::module_host {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;

const std::string kBase = "http://127.0.0.1:4555/";

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One request over a fresh connection, as raw bytes, read until the server closes.
Reply raw_request(std::uint16_t port, const std::string& text) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
    std::string in;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
        in.append(buf, static_cast<std::size_t>(n));
    Reply r;
    const auto head_end = in.find("\r\n\r\n");
    if (head_end == std::string::npos) return r;
    r.body = in.substr(head_end + 4);
    std::string head = in.substr(0, head_end);
    std::size_t at = head.find("\r\n");
    r.status = std::stoi(head.substr(9, 3));
    while (at != std::string::npos) {
        const std::size_t next = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
        const auto colon = line.find(": ");
        r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        at = next;
    }
    return r;
}

class AssetServer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = ModuleAssetServer::start();
        ASSERT_TRUE(started) << started.error().to_text();
        server = std::move(*started);
        port = static_cast<std::uint16_t>(std::stoi(server->address().substr(10)));
        fs::create_directories(root / "payload");
        put("payload/panel.js", "(function(){})();");
        put("payload/panel.css", "body{}");
        put("payload/icon.svg", "<svg/>");
        put("payload/font.WOFF2", "font");
        put("payload/имя файла.png", "png");
        manifest.module_id = "xq.fenowl.reader";
        manifest.version = contracts::Version::parse("1.2.0").value();
        manifest.kind = contracts::ModuleKind::ui;
        manifest.target = "any";
        manifest.entrypoint = "payload/panel.js";
        for (const auto& [path, data] : files)
            manifest.files.push_back({path, data.size(), base::sha256_hex(data).value(), false});
        ref = manifest.module_ref(std::string(64, 'b'));
    }

    void put(const std::string& path, const std::string& data) {
        files.emplace_back(path, data);
        std::ofstream(root / path, std::ios::binary) << data;
    }

    AssetGrant registered() {
        auto grant = server->register_probe_ui_assets(ref, root, manifest, kBase);
        EXPECT_TRUE(grant) << grant.error().to_text();
        return grant.value_or(AssetGrant{});
    }

    Reply get(const std::string& target, const std::string& extra = "") {
        return raw_request(port, "GET " + target + " HTTP/1.1\r\nHost: " + server->address() +
                                     "\r\n" + extra + "Connection: close\r\n\r\n");
    }

    storage::testing::TempFolder dir;
    fs::path root = dir / "version";
    std::vector<std::pair<std::string, std::string>> files;
    contracts::ModuleManifestV1 manifest;
    contracts::ModuleRef ref;
    std::unique_ptr<ModuleAssetServer> server;
    std::uint16_t port = 0;
};

TEST_F(AssetServer, ServesAManifestFileWithItsSevenHeaders) {
    const auto grant = registered();
    EXPECT_EQ(grant.asset_base, "http://" + server->address() + "/" + grant.token + "/");
    const auto r = get("/" + grant.token + "/payload/icon.svg");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<svg/>");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Content-Type", "image/svg+xml"},
        {"Content-Security-Policy", "default-src 'none'; sandbox"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cross-Origin-Resource-Policy", "cross-origin"},
        {"Access-Control-Allow-Origin", "*"},
        {"Referrer-Policy", "no-referrer"},
    };
    ASSERT_GE(r.headers.size(), expected.size());
    EXPECT_EQ(std::vector(r.headers.begin(), r.headers.begin() + 7), expected);

    // A percent-encoded name is decoded before it is matched.
    const auto encoded =
        get("/" + grant.token + "/payload/%D0%B8%D0%BC%D1%8F%20%D1%84%D0%B0%D0%B9%D0%BB%D0%B0.png");
    EXPECT_EQ(encoded.status, 200);
    EXPECT_EQ(encoded.body, "png");
}

TEST_F(AssetServer, RefusalsCarryTheirStatusAndNoBody) {
    const auto grant = registered();
    const std::string t = "/" + grant.token;
    auto upper = grant.token;
    std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::string host = "Host: " + server->address() + "\r\n";
    const Case cases[] = {
        {"localhost",
         "GET " + t + "/payload/icon.svg HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
             "\r\nConnection: close\r\n\r\n",
         403},
        {"no host", "GET " + t + "/payload/icon.svg HTTP/1.1\r\nConnection: close\r\n\r\n", 403},
        {"two hosts",
         "GET " + t + "/payload/icon.svg HTTP/1.1\r\n" + host + host + "Connection: close\r\n\r\n",
         403},
        {"post",
         "POST " + t + "/payload/icon.svg HTTP/1.1\r\n" + host +
             "Content-Length: 0\r\nConnection: close\r\n\r\n",
         403},
        {"query",
         "GET " + t + "/payload/icon.svg?x=1 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
         404},
        {"script",
         "GET " + t + "/payload/panel.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404},
        {"stylesheet",
         "GET " + t + "/payload/panel.css HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404},
        {"frame", "GET " + t + "/frame HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404},
        {"not a uuid",
         "GET /not-a-token/payload/icon.svg HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
         404},
        {"no second slash", "GET " + t + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404},
        {"parent reference",
         "GET " + t + "/payload/%2E%2E/module.json HTTP/1.1\r\n" + host +
             "Connection: close\r\n\r\n",
         404},
        {"not in the manifest",
         "GET " + t + "/payload/other.png HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404},
        {"unknown token",
         "GET /00000000-0000-4000-8000-000000000000/payload/icon.svg HTTP/1.1\r\n" + host +
             "Connection: close\r\n\r\n",
         410},
        {"upper-case token",
         "GET /" + upper + "/payload/icon.svg HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
         410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = raw_request(port, c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, "");
    }
    server->unregister_ui_assets(grant.token);
    EXPECT_EQ(get(t + "/payload/icon.svg").status, 410);
}

TEST_F(AssetServer, AFileThatDiffersFromTheManifestIsNeverServed) {
    const auto grant = registered();
    const std::string t = "/" + grant.token;
    // Same size, other bytes.
    std::ofstream(root / "payload/icon.svg", std::ios::binary) << "<svg!>";
    EXPECT_EQ(get(t + "/payload/icon.svg").status, 409);
    // Grown.
    std::ofstream(root / "payload/font.WOFF2", std::ios::binary) << "fonts";
    EXPECT_EQ(get(t + "/payload/font.WOFF2").status, 409);
    // A link out of the package, with the right content.
    std::ofstream(dir / "outside.png", std::ios::binary) << "png";
    fs::remove(root / "payload/имя файла.png");
    fs::create_symlink(dir / "outside.png", root / "payload/имя файла.png");
    EXPECT_EQ(get(t + "/payload/%D0%B8%D0%BC%D1%8F%20%D1%84%D0%B0%D0%B9%D0%BB%D0%B0.png").status,
              409);
    // The payload read refuses a changed script the same way; the registration stays.
    std::ofstream(root / "payload/panel.js", std::ios::binary) << "(function(){ })()";
    auto payload = server->load_ui_asset(grant.token);
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().code, code::module_asset_invalid);
    EXPECT_EQ(server->registration_count(), 1u);
}

TEST_F(AssetServer, PayloadIsTheScriptAndTheFirstStylesheet) {
    auto payload = server->load_ui_asset(registered().token);
    ASSERT_TRUE(payload) << payload.error().to_text();
    EXPECT_EQ(payload->javascript, "(function(){})();");
    EXPECT_EQ(payload->css, "body{}");

    std::erase_if(manifest.files, [](const auto& f) { return f.path == "payload/panel.css"; });
    payload = server->load_ui_asset(registered().token);
    ASSERT_TRUE(payload) << payload.error().to_text();
    EXPECT_FALSE(payload->css);

    EXPECT_EQ(server->load_ui_asset("00000000-0000-4000-8000-000000000000").error().code,
              code::module_asset_invalid);
}

TEST_F(AssetServer, RegistrationKeepsTheUiProfile) {
    struct Case {
        const char* name;
        std::function<void(contracts::ModuleManifestV1&)> edit;
    };
    const Case cases[] = {
        {"two scripts",
         [](auto& m) {
             m.files.push_back({"payload/b.js", 1, "", false});
         }},
        {"a module script",
         [](auto& m) {
             m.files.push_back({"payload/b.mjs", 1, "", false});
         }},
        {"an executable", [](auto& m) { m.files.back().executable = true; }},
        {"two stylesheets",
         [](auto& m) {
             m.files.push_back({"payload/b.css", 1, "", false});
         }},
        {"entry not listed", [](auto& m) { m.entrypoint = "payload/other.js"; }},
        {"entry not a script", [](auto& m) { m.entrypoint = "payload/icon.svg"; }},
        {"a worker", [](auto& m) { m.kind = contracts::ModuleKind::worker; }},
        {"a script in capitals", [](auto& m) { m.files[0].path = "payload/panel.JS"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = manifest;
        c.edit(m);
        auto grant = server->register_probe_ui_assets(ref, root, m, kBase);
        ASSERT_FALSE(grant);
        EXPECT_EQ(grant.error().code, code::module_ui_profile_invalid);
    }
    EXPECT_EQ(server->registration_count(), 0u);
}

TEST_F(AssetServer, TheResourceBaseMustBeAPlainLoopbackOrigin) {
    for (const char* base :
         {"http://localhost:4555/", "https://127.0.0.1:4555/", "http://127.0.0.1/",
          "http://127.0.0.1:4555/x/", "http://127.0.0.1:4555/?q", "http://u@127.0.0.1:4555/",
          "http://127.0.0.1:0/", "http://127.1:4555/"}) {
        SCOPED_TRACE(base);
        auto grant = server->register_probe_ui_assets(ref, root, manifest, base);
        ASSERT_FALSE(grant);
        EXPECT_EQ(grant.error().code, code::module_asset_invalid);
    }
    EXPECT_EQ(loopback_origin(kBase).value(), "http://127.0.0.1:4555");
    // An installed panel's manifest must be the build it was found as.
    auto other = ref;
    other.version = contracts::Version::parse("1.2.1").value();
    EXPECT_EQ(server->register_module_ui_assets(other, root, manifest, kBase).error().code,
              code::module_asset_invalid);
    EXPECT_TRUE(server->register_module_ui_assets(ref, root, manifest, kBase));
}

TEST_F(AssetServer, SixteenRegistrationsAtMost) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 16; ++i)
        tokens.push_back(registered().token);
    auto refused = server->register_probe_ui_assets(ref, root, manifest, kBase);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::module_session_limit);
    EXPECT_EQ(refused.error().message, "Слишком много UI-сессий");
    server->unregister_ui_assets(tokens.front());
    EXPECT_TRUE(server->register_probe_ui_assets(ref, root, manifest, kBase));
}

// A panel's images stay on the web engine's idle keep-alive connections; many of them running out
// of time together, while other requests keep coming, must close only them.
TEST_F(AssetServer, IdleKeepAliveConnectionsTimeOutWhileOthersAreServed) {
    server.reset();
    auto started = ModuleAssetServer::start(std::chrono::milliseconds(300));
    ASSERT_TRUE(started) << started.error().to_text();
    server = std::move(*started);
    port = static_cast<std::uint16_t>(std::stoi(server->address().substr(10)));
    const auto grant = registered();
    const std::string request = "GET /" + grant.token +
                                "/payload/icon.svg HTTP/1.1\r\nHost: " + server->address() +
                                "\r\n\r\n";
    for (int round = 0; round < 3; ++round) {
        article::testing::outlive_idle_connections(port, request, 200,
                                                   [](const article::testing::HttpReply& r) {
                                                       EXPECT_EQ(r.status, 200);
                                                       EXPECT_EQ(r.body, "<svg/>");
                                                   });
    }
    EXPECT_EQ(get("/" + grant.token + "/payload/font.WOFF2").body, "font");
}

TEST(AssetContentType, ByExtensionWithCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.svg", "image/svg+xml"},
        {"a.woff2", "font/woff2"},
        {"a.WOFF2", "application/octet-stream"},
        {"a.jpeg", "image/jpeg"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"noext", "application/octet-stream"},
        {"a.pngx", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(asset_content_type(path), type) << path;
}

}  // namespace
}  // namespace wordmere::module_host
