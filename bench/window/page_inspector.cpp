// The inspector's HTTP listing names each page's socket; the socket speaks the target domain,
// which wraps each page message in Target.sendMessageToTarget and each answer in
// Target.dispatchMessageFromTarget.
#include "page_inspector.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <thread>

namespace wordmere::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// The socket is built on io, so io is declared first and destroyed last. Nothing runs the context,
// since each call on the socket is synchronous.
struct PageInspector::Session {
    asio::io_context io;
    beast::websocket::stream<tcp::socket> socket{io};
    std::string target;
    int next = 0;

    // Blocks until one whole WebSocket message has arrived. A closed connection or malformed JSON
    // throws, which connect() and evaluate() turn into their error strings.
    Json read() {
        beast::flat_buffer buffer;
        socket.read(buffer);
        return Json::parse(beast::buffers_to_string(buffer.data()));
    }
};

namespace {

// The listing's socket path of the window's page, or empty while it lists none.
std::string page_socket(std::uint16_t port) {
    // A refused connection or a broken reply ends as the empty string, which connect() takes as a
    // reason to try again.
    try {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        http::request<http::empty_body> request(http::verb::get, "/", 11);
        request.set(http::field::host, "127.0.0.1");
        http::write(socket, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        // The lazy gap stops at the first socket path after the page's address, and [\s\S] lets it
        // cross line breaks, which a dot would not. The capture is the path alone, such as
        // /socket/1/2/WebPage.
        static const std::regex page(R"(wordmere://localhost/[\s\S]*?(/socket/\d+/\d+/WebPage))");
        std::smatch found;
        if (std::regex_search(response.body(), found, page)) return found[1].str();
    } catch (const std::exception&) {
        // Not listening yet.
    }
    return {};
}

}  // namespace

PageInspector::PageInspector(std::unique_ptr<Session> session) : session_(std::move(session)) {}
// The moves and the destructor are defined here because unique_ptr can delete a Session only where
// that type is complete.
PageInspector::PageInspector(PageInspector&&) noexcept = default;
PageInspector& PageInspector::operator=(PageInspector&&) noexcept = default;
PageInspector::~PageInspector() {
    // A moved-from inspector holds no session and has nothing to close.
    if (!session_) return;
    // The overload with an error code keeps the destructor from throwing when the window has
    // already gone.
    beast::error_code ignored;
    session_->socket.close(beast::websocket::close_code::normal, ignored);
}

std::expected<PageInspector, std::string> PageInspector::connect(std::uint16_t port,
                                                                 double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string path;
    // The deadline is checked only after a failed try, so the listing is asked at least once even
    // with zero seconds.
    while ((path = page_socket(port)).empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::unexpected("the inspector on port " + std::to_string(port) +
                                   " never listed the page");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    try {
        auto session = std::make_unique<Session>();
        session->socket.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        session->socket.handshake("127.0.0.1:" + std::to_string(port), path);
        // evaluate() addresses its messages to this id, so no inspector is handed out before a
        // target is announced. Other messages read meanwhile are dropped.
        while (session->target.empty()) {
            const Json message = session->read();
            if (message.value("method", "") == "Target.targetCreated") {
                session->target = message["params"]["targetInfo"]["targetId"].get<std::string>();
            }
        }
        return PageInspector(std::move(session));
    } catch (const std::exception& e) {
        return std::unexpected(std::string("inspector: ") + e.what());
    }
}

std::expected<std::string, std::string> PageInspector::evaluate(const std::string& expression) {
    try {
        // Ids start at 1 and are shared by the inner and outer message. A direct reply to the
        // outer one carries no dispatch method, so the loop below passes over it despite the equal
        // id.
        const int id = ++session_->next;
        const Json inner = {{"id", id},
                            {"method", "Runtime.evaluate"},
                            {"params", {{"expression", expression}, {"returnByValue", true}}}};
        // The inner message travels as a string of JSON text inside the outer JSON, which is why
        // an answer is parsed twice.
        const Json outer = {
            {"id", id},
            {"method", "Target.sendMessageToTarget"},
            {"params", {{"targetId", session_->target}, {"message", inner.dump()}}}};
        session_->socket.write(asio::buffer(outer.dump()));
        for (;;) {
            const Json message = session_->read();
            if (message.value("method", "") != "Target.dispatchMessageFromTarget") continue;
            const Json answer = Json::parse(message["params"]["message"].get<std::string>());
            // Page events carry no id and read as -1, which never equals an id counted up from 1.
            if (answer.value("id", -1) != id) continue;
            if (answer.contains("error")) return std::unexpected(answer["error"].dump());
            const Json& result = answer["result"];
            // An exception in the script arrives as an ordinary result with wasThrown set, apart
            // from the protocol error tested above.
            if (result.value("wasThrown", false)) return std::unexpected(result["result"].dump());
            // The value stays JSON text: a boolean gives true, the string true keeps its quotes,
            // and a result without a value, such as undefined, gives null.
            return result["result"].value("value", Json()).dump();
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string("inspector: ") + e.what());
    }
}

std::uint16_t free_port() {
    asio::io_context io;
    // Port 0 lets the kernel choose. The acceptor closes on return, which releases the number for
    // the window to bind.
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

}  // namespace wordmere::bench
