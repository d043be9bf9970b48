// The end-to-end host over real HTTP: the page with its policy and nonce, the token guard, the
// bridge with the window's permission checks, and events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "wordmere/model/codes/update.hpp"
#include "wordmere/model/error_codes.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

class E2eHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string exe = WORDMERE_E2E_HOST;
        char* argv[] = {exe.data(), nullptr};
        // The host opens a profile and a module root: both in a folder of this run.
        char data_template[] = "/tmp/wordmere-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(data_template), nullptr);
        data_ = data_template;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view v(*e);
            if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("XDG_CACHE_HOME=")) {
                env.emplace_back(v);
            }
        }
        env.push_back("XDG_DATA_HOME=" + data_ + "/data");
        env.push_back("XDG_CACHE_HOME=" + data_ + "/cache");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        // The host announces itself once start-up is done; lines before that are its own log.
        std::string line;
        for (char c; line.rfind("wordmere-e2e-host ", 0) != 0;) {
            line.clear();
            bool more = false;
            while ((more = read(out_, &c, 1) == 1) && c != '\n')
                line += c;
            if (!more) break;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            line, m, std::regex("url=http://127\\.0\\.0\\.1:(\\d+)/ token=([0-9a-f]{32})")))
            << line;
        port_ = m[1];
        token_ = m[2];
    }
    static void TearDownTestSuite() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        close(out_);
        if (!data_.empty()) std::filesystem::remove_all(data_);
    }

    static http::response<http::string_body> request(http::verb verb, const std::string& target,
                                                     const std::string& body = "",
                                                     bool with_token = true) {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        beast::tcp_stream stream(io);
        stream.connect(resolver.resolve("127.0.0.1", port_));
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (with_token) req.set("X-Wordmere-Token", token_);
        if (!body.empty()) {
            req.body() = body;
            req.prepare_payload();
        }
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    }
    static json invoke(const std::string& cmd, const json& args, const std::string& origin = "") {
        const json body = {{"cmd", cmd},
                           {"args", args},
                           {"origin", origin.empty() ? "http://127.0.0.1:" + port_ : origin}};
        const auto res = request(http::verb::post, "/__bridge/invoke", body.dump());
        EXPECT_EQ(res.result(), http::status::ok) << res.body();
        return json::parse(res.body(), nullptr, false);
    }

    static inline pid_t pid_ = 0;
    static inline std::string data_;
    static inline int out_ = -1;
    static inline std::string port_;
    static inline std::string token_;
};

TEST_F(E2eHost, ServesThePageWithItsPolicyAndNonce) {
    const auto doc = request(http::verb::get, "/settings/modules", "", false);
    ASSERT_EQ(doc.result(), http::status::ok);
    EXPECT_EQ(doc[http::field::content_type], "text/html; charset=utf-8");
    std::smatch nonce;
    const std::string body = doc.body();
    ASSERT_TRUE(
        std::regex_search(body, nonce, std::regex("wordmere-script-nonce\" content=\"(\\d+)\"")));
    const std::string policy(doc["Content-Security-Policy"]);
    EXPECT_NE(policy.find("script-src 'self' blob: 'nonce-" + nonce[1].str() + "' 'sha256-"),
              std::string::npos)
        << policy;
    const auto again = request(http::verb::get, "/", "", false);
    EXPECT_NE(std::string(again["Content-Security-Policy"]), policy);

    std::smatch script;
    ASSERT_TRUE(std::regex_search(body, script, std::regex("src=\"(/assets/[^\"]+\\.js)\"")));
    const auto js = request(http::verb::get, script[1], "", false);
    EXPECT_EQ(js.result(), http::status::ok);
    EXPECT_EQ(js[http::field::content_type], "text/javascript; charset=utf-8");
    EXPECT_EQ(js["Content-Security-Policy"], "");
    EXPECT_EQ(js["Access-Control-Allow-Origin"], "*");
    EXPECT_EQ(doc["Access-Control-Allow-Origin"], "");
}

TEST_F(E2eHost, TheBridgeNeedsTheHostsToken) {
    const auto res = request(http::verb::post, "/__bridge/invoke",
                             R"({"cmd":"module_reader","args":{}})", false);
    EXPECT_EQ(res.result(), http::status::forbidden);
    EXPECT_EQ(request(http::verb::get, "/__bridge/events?after=0", "", false).result(),
              http::status::forbidden);
    EXPECT_EQ(
        request(http::verb::post, "/__bridge/drop", R"({"paths":["/tmp/a.dsl"]})", false).result(),
        http::status::forbidden);
}

// The driver records a drop as the window's toolkit would; only a list of paths is a drop.
TEST_F(E2eHost, ADropRecordIsAListOfPaths) {
    for (const char* body :
         {R"({"paths":"/tmp/a.dsl"})", R"({"paths":["/tmp/a.dsl",3]})", R"({})", "[1]", "x"}) {
        EXPECT_EQ(request(http::verb::post, "/__bridge/drop", body).result(),
                  http::status::bad_request)
            << body;
    }
    EXPECT_EQ(request(http::verb::post, "/__bridge/drop", R"({"paths":["/tmp/a.dsl"]})").result(),
              http::status::ok);
}

TEST_F(E2eHost, AMalformedCallIsRefusedAndTheHostKeepsRunning) {
    for (const char* body : {R"({"cmd":"module_reader","origin":5})", R"({"cmd":7})", "[1]"}) {
        EXPECT_EQ(request(http::verb::post, "/__bridge/invoke", body).result(),
                  http::status::bad_request)
            << body;
    }
    EXPECT_EQ(invoke("module_reader", {{"request", {{"api_version", 1}, {"data", nullptr}}}})["ok"],
              true);
}

TEST_F(E2eHost, CallsRunThroughThePermissionListAndTheDispatcher) {
    const json request = {{"request", {{"api_version", 1}, {"data", nullptr}}}};
    // The module panel service is there: a profile without modules has no reader yet.
    const auto reader = invoke("module_reader", request);
    ASSERT_EQ(reader["ok"], true) << reader;
    EXPECT_EQ(reader["value"]["data"], nullptr);
    EXPECT_EQ(invoke("validation_source", request)["error"],
              "command validation_source is not permitted to this window");
    EXPECT_EQ(invoke("module_reader", request, "http://127.0.0.1:1")["error"],
              "command module_reader is not permitted to this window");
    EXPECT_EQ(invoke("host_info",
                     {{"request", {{"api_version", 2}, {"data", nullptr}}}})["error"]["code"],
              wordmere::model::code::unsupported_api_version);
}

// The start-up's services are the executable's: the command layer's library desktop, the
// module panel service and the core update runtime answer.
TEST_F(E2eHost, TheCommandBodiesRunOnTheStartedServices) {
    const auto page =
        invoke("list_dictionaries", {{"request", {{"api_version", 1}, {"data", {{"limit", 10}}}}}});
    ASSERT_EQ(page["ok"], true) << page;
    EXPECT_EQ(page["value"]["data"]["items"], json::array()) << page;
    const auto probes =
        invoke("module_probe_requests", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    ASSERT_EQ(probes["ok"], true) << probes;
    EXPECT_EQ(probes["value"]["data"], json::array());
    // A session of a module that is not installed is refused by the panel service itself.
    const json open = {{"module_ref",
                        {{"id", "xq.fenowl.reader"},
                         {"version", "1.0.0"},
                         {"target", "x86_64-unknown-linux-gnu"},
                         {"archive_sha256", std::string(64, 'a')}}},
                       {"read_only", false},
                       {"state", nullptr}};
    const auto opened =
        invoke("module_open_ui", {{"request", {{"api_version", 1}, {"data", open}}}});
    ASSERT_EQ(opened["ok"], false) << opened;
    EXPECT_NE(opened["error"]["code"], wordmere::model::code::module_runtime_unconfigured);
    // The module operations run over the module registry: nothing installed yet.
    const auto modules = invoke(
        "list_modules", {{"request", {{"api_version", 1}, {"data", {{"include", "managed"}}}}}});
    ASSERT_EQ(modules["ok"], true) << modules;
    EXPECT_EQ(modules["value"]["data"]["items"], json::array()) << modules;
    // With the update runtime there, a manual plan is refused as such, not as unconfigured.
    const auto plan =
        invoke("plan_core_update", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    ASSERT_EQ(plan["ok"], false) << plan;
    EXPECT_EQ(plan["error"]["code"], wordmere::model::code::core_update_online) << plan;
}

TEST_F(E2eHost, EventsReachTheDriverOnlyWhenListenedTo) {
    const auto id = invoke("shell:event|listen", {{"event", "job_event"}});
    ASSERT_EQ(id["ok"], true);
    request(http::verb::post, "/__bridge/emit", R"({"event":"unheard","payload":1})");
    request(http::verb::post, "/__bridge/emit",
            R"({"event":"job_event","payload":{"job_id":"j1"}})");
    const auto res = request(http::verb::get, "/__bridge/events?after=0");
    const auto events = json::parse(res.body())["events"];
    ASSERT_EQ(events.size(), 1u) << res.body();
    EXPECT_EQ(events[0]["event"], "job_event");
    EXPECT_EQ(events[0]["payload"]["job_id"], "j1");
    const auto seq = events[0]["seq"].get<std::uint64_t>();
    // Nothing newer: the poll waits, then answers empty once an event arrives.
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        request(http::verb::post, "/__bridge/emit", R"({"event":"job_event","payload":2})");
    });
    const auto next = json::parse(
        request(http::verb::get, "/__bridge/events?after=" + std::to_string(seq)).body())["events"];
    later.join();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0]["payload"], 2);
}

}  // namespace
