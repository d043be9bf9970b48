// wordmere-e2e-host: the application's configuration, dispatcher with the command bodies,
// permission list and start-up with its services, on a loopback shell, for end-to-end tests of
// the page in a browser. It prints its address and token on the first line, serves the embedded
// page with the same policy and nonces as the window, and carries page calls, events and the
// record of native drops over token-guarded endpoints. Test only.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <list>
#include <optional>
#include <string_view>
#include <thread>

#include "app_services.hpp"
#include "loopback_shell.hpp"
#include "page_folder.hpp"
#include "wordmere/base/hex.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/commands/install.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/shell/serve.hpp"
#include "wordmere/shell/startup.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace wordmere;

std::string random_hex(std::size_t bytes) {
    std::vector<std::byte> raw(bytes);
    if (!base::random_bytes(raw)) return {};
    return base::to_hex(raw);
}

// Waits for the call's one answer while the host keeps running.
class WaitingSink final : public shell::ReplySink {
  public:
    void value(std::string json) override { promise_.set_value(shell::value_envelope(json)); }
    void error(std::string json) override { promise_.set_value(shell::error_envelope(json)); }
    void refusal(std::string text) override { promise_.set_value(shell::refusal_envelope(text)); }
    std::future<std::string> future() { return promise_.get_future(); }

  private:
    std::promise<std::string> promise_;
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response reply(const Request& req, http::status status, std::string_view type, std::string body) {
    Response res{status, req.version()};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
}

class Host {
  public:
    Host(e2e::LoopbackShell& shell, std::string token) : shell_(shell), token_(std::move(token)) {}

    Response handle(const Request& req) {
        const std::string target(req.target());
        const auto q = target.find('?');
        const std::string path = target.substr(0, q);
        const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
        if (path.starts_with("/__bridge/")) return bridge(req, path, query);
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            return reply(req, http::status::method_not_allowed, "text/plain", "method not allowed");
        }
        const auto& config = shell_.config();
        auto served = shell::serve_page_file(*config.page_files, config.serve, path);
        if (!served)
            return reply(req, http::status::not_found, "text/plain", served.error().to_text());
        const auto headers = shell::page_file_headers(*served);
        auto res = reply(req, http::status::ok, served->media_type, std::move(served->body));
        for (const auto& [name, value] : headers)
            res.set(name, value);
        return res;
    }

  private:
    Response bridge(const Request& req, const std::string& path, const std::string& query) {
        if (req["X-Wordmere-Token"] != token_) {
            return reply(req, http::status::forbidden, "text/plain", "bad token");
        }
        if (path == "/__bridge/invoke" && req.method() == http::verb::post) {
            const auto body = nlohmann::json::parse(req.body(), nullptr, false);
            // A present origin that is not a text would throw from value() below.
            if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string() ||
                (body.contains("origin") && !body["origin"].is_string())) {
                return reply(req, http::status::bad_request, "text/plain",
                             "expected {cmd, args, origin}");
            }
            auto sink = std::make_shared<WaitingSink>();
            auto answer = sink->future();
            shell_.call(body["cmd"].get<std::string>(),
                        body.contains("args") ? body["args"] : nlohmann::json::object(),
                        body.value("origin", std::string()), shell::Reply(sink));
            sink.reset();
            while (answer.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
                if (shell_.stopping()) {
                    return reply(req, http::status::service_unavailable, "text/plain", "stopping");
                }
            }
            return reply(req, http::status::ok, "application/json", answer.get());
        }
        if (path == "/__bridge/events" && req.method() == http::verb::get) {
            std::uint64_t after = 0;
            if (query.starts_with("after=")) after = std::strtoull(query.c_str() + 6, nullptr, 10);
            std::string out = "{\"events\":[";
            bool first = true;
            for (const auto& e : shell_.events_after(after, 20000)) {
                if (!first) out += ',';
                first = false;
                out += "{\"seq\":" + std::to_string(e.seq) +
                       ",\"event\":" + nlohmann::json(e.event).dump() +
                       ",\"payload\":" + e.payload + "}";
            }
            return reply(req, http::status::ok, "application/json", out + "]}");
        }
        // What a native drop records before the page hears of it: the paths the driver drops
        // next.
        if (path == "/__bridge/drop" && req.method() == http::verb::post) {
            const auto body = nlohmann::json::parse(req.body(), nullptr, false);
            const auto* paths =
                body.is_object() && body.contains("paths") ? &body["paths"] : nullptr;
            if (!paths || !paths->is_array() ||
                !std::all_of(paths->begin(), paths->end(),
                             [](const nlohmann::json& p) { return p.is_string(); })) {
                return reply(req, http::status::bad_request, "text/plain", "expected {paths}");
            }
            shell_.drops()->record(paths->get<std::vector<std::string>>());
            return reply(req, http::status::ok, "application/json", "null");
        }
        if (path == "/__bridge/emit" && req.method() == http::verb::post) {
            const auto body = nlohmann::json::parse(req.body(), nullptr, false);
            if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
                return reply(req, http::status::bad_request, "text/plain",
                             "expected {event, payload}");
            }
            shell_.emit(body["event"].get<std::string>(),
                        body.contains("payload") ? body["payload"].dump() : "null");
            return reply(req, http::status::ok, "application/json", "null");
        }
        return reply(req, http::status::not_found, "text/plain", "no such endpoint");
    }

    e2e::LoopbackShell& shell_;
    std::string token_;
};

void serve_connection(Host& host, tcp::socket& socket) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(1 << 20);
        beast::error_code ec;
        http::read(socket, buffer, parser, ec);
        if (ec) return;
        auto req = parser.release();
        auto res = host.handle(req);
        res.keep_alive(req.keep_alive());
        if (req.method() == http::verb::head) {
            const auto size = res.body().size();
            res.body().clear();
            res.content_length(size);
        } else {
            res.prepare_payload();
        }
        http::write(socket, res, ec);
        if (ec || !res.keep_alive()) return;
    }
}

// The host's options, each for a test that brings servers of its own:
//   --page <folder>           serve this built page instead of the embedded one
//   --extra-ca-file <pem>     module catalog and package downloads also trust this authority
struct Options {
    std::filesystem::path page;
    std::filesystem::path extra_ca_file;
};

std::optional<Options> read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        if (arg == "--page") {
            options.page = argv[++i];
        } else if (arg == "--extra-ca-file") {
            options.extra_ca_file = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Module catalog and package downloads that trust `ca_file` besides the system's, when given.
commands::ModuleOperationOptions trusting(const std::filesystem::path& ca_file) {
    commands::ModuleOperationOptions operations;
    operations.catalog_fetch.extra_ca_file = ca_file;
    operations.install.download.extra_ca_file = ca_file;
    return operations;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = read_options(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: wordmere-e2e-host [--page <folder>] [--extra-ca-file <pem>]\n");
        return 2;
    }
    std::unique_ptr<e2e::PageFolder> page_folder;
    if (!options->page.empty()) {
        auto loaded = e2e::PageFolder::load(options->page);
        if (!loaded) {
            std::fprintf(stderr, "wordmere-e2e-host: %s\n", loaded.error().c_str());
            return 2;
        }
        page_folder = std::move(*loaded);
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Every thread leaves SIGTERM and SIGINT to the one that waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto config = shell::build_config_on_thread(page_folder ? page_folder->files()
                                                            : shell::embedded_page_files());
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 101;
    }
    shell::CommandRuntime runtime;
    shell::Dispatcher dispatcher(runtime);
    // The executable's bodies, without native dialogs: the commands that show one answer that
    // they cannot.
    commands::install_command_bodies(dispatcher);
    std::string updater_public_key = config->updater_pubkey;
    e2e::LoopbackShell app(std::move(*config), dispatcher);

    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = acceptor.local_endpoint().port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    app.set_origin(origin);
    const std::string token = random_hex(16);
    if (token.empty()) return 101;
    Host host(app, token);

    std::thread signals([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        app.request_exit(0);
    });

    auto shutdown_flag = std::make_shared<std::atomic<bool>>(false);
    // The executable's start-up services; the drops the driver records and an empty clipboard.
    shell::Startup startup(wordmere::app::app_startup_services(
        {
            .host = &app,
            .updater_public_key = std::move(updater_public_key),
            .drops = app.drops(),
            .clipboard = nullptr,
        },
        trusting(options->extra_ca_file)));
    if (auto set_up = startup.setup_hook(app, shutdown_flag); !set_up) {
        std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().to_text().c_str());
        return 101;
    }
    app.wait_for_start();
    std::printf("wordmere-e2e-host url=%s/ token=%s\n", origin.c_str(), token.c_str());
    std::fflush(stdout);

    std::mutex connections_lock;
    std::list<tcp::socket> sockets;
    std::list<std::thread> threads;
    std::thread acceptor_thread([&] {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            if (ec || app.stopping()) return;
            std::lock_guard guard(connections_lock);
            auto& s = sockets.emplace_back(std::move(socket));
            threads.emplace_back([&host, &s] { serve_connection(host, s); });
        }
    });

    const int code = app.wait_for_exit();
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    acceptor_thread.join();
    {
        std::lock_guard guard(connections_lock);
        for (auto& s : sockets)
            ::shutdown(s.native_handle(), SHUT_RDWR);
    }
    for (auto& t : threads)
        t.join();
    shell::on_exit_event(app, *shutdown_flag);
    startup.join();
    runtime.shutdown();
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    return code;
}
