/*
 * Serves scripted replies over loopback, with or without TLS, and records each request it reads.
 * start() prepares the certificate, the listening socket and a stop pipe, then spawns serve(),
 * which accepts clients and gives each a thread running handle(). Those threads and the test's own
 * share one State, whose lock guards the routes, the recorded requests and the connection list.
 * The destructor writes to the stop pipe, which ends the accept loop and any stall, and joins the
 * threads before State is freed.
 */
#include "wordmere/net_testing/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "wordmere/base/thread.hpp"
#include "wordmere/base/unique_fd.hpp"

namespace wordmere::net_testing {

Reply Reply::redirect(std::string location, int status) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// Settings, descriptors, port and certificate are filled in before the accept thread starts and
// not changed while it runs, so they are read without the lock.
struct HttpsServer::State {
    Options options;
    base::UniqueFd listener;
    // The stop signal: one byte is written and never read, so the pipe stays readable and wakes
    // the accept loop and every stalled connection, not just the first to look.
    base::UniqueFd stop_read;
    base::UniqueFd stop_write;
    std::uint16_t port = 0;
    std::string folder;
    std::string ca_file;
    SSL_CTX* context = nullptr;

    mutable std::mutex lock;
    std::map<std::string, Reply> routes;
    std::vector<Request> requests;

    std::optional<base::Thread<void>> thread;
    // One per connection, so that a stalled answer holds up no other; joined at the stop.
    std::vector<base::Thread<void>> connections;

    // Also runs when start() gives up halfway, hence the checks. Errors in removing the folder are
    // ignored, as a destructor must not throw.
    ~State() {
        if (context) SSL_CTX_free(context);
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // False when the server is stopping: waits end early.
    bool wait(std::chrono::milliseconds time) const {
        pollfd fd{stop_read.get(), POLLIN, 0};
        // poll() returns 0 only when the full time has passed; a readable stop pipe gives 1, and
        // so false.
        return ::poll(&fd, 1, static_cast<int>(time.count())) == 0;
    }

    void serve();
    void handle(int fd);
};

namespace {

// One connection, plain or TLS, with blocking reads and writes.
class Connection {
  public:
    // Takes over `ssl`, which is null for a plain connection, but not the descriptor; the
    // connection thread's closure owns that.
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Connection() {
        if (ssl_) {
            // Sends the TLS close notice, so that a body without a Content-Length has a proper end
            // for the client.
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    // Zero or less means the end, an error or the socket's time-out; the caller treats them alike.
    long read(char* data, std::size_t size) {
        if (ssl_) return SSL_read(ssl_, data, static_cast<int>(size));
        return ::recv(fd_, data, size, 0);
    }
    bool write(std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL covers plain sockets only; SSL_write has no such flag, which is why
            // start() ignores SIGPIPE.
            long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                          : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int fd_;
    SSL* ssl_;
};

// The certificate is its own issuer, so the one PEM file written here serves as the CA file for
// clients. Both it and its key are also loaded into `context`.
bool make_certificate(const std::string& cert_path, SSL_CTX* context) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) return false;
    X509* cert = X509_new();
    bool ok = cert != nullptr;
    if (ok) {
        // The field counts from zero: 2 means X.509 version 3, which extensions require.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from one hour ago until a day ahead, so a small clock difference does no harm.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // url() uses the numeric address, so the IP entry is what host name checking matches.
        const char* extensions[][2] = {{"basicConstraints", "critical,CA:TRUE"},
                                       {"keyUsage", "critical,digitalSignature,keyCertSign"},
                                       {"subjectAltName", "IP:127.0.0.1,DNS:localhost"}};
        for (const auto& [name_text, value] : extensions) {
            X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &v3, name_text, value);
            ok = ok && ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
            // X509_add_ext stores a copy, so the extension is freed here; freeing null does
            // nothing.
            X509_EXTENSION_free(ext);
        }
        // Signed last, because the signature covers every field set above.
        ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        FILE* file = std::fopen(cert_path.c_str(), "w");
        ok = file != nullptr && PEM_write_X509(file, cert) == 1;
        // The file is closed even after a failed write, and an error on closing counts as a
        // failure too.
        if (file) ok = std::fclose(file) == 0 && ok;
    }
    ok = ok && SSL_CTX_use_certificate(context, cert) == 1 &&
         SSL_CTX_use_PrivateKey(context, key) == 1;
    // The context holds its own references to both, so these can be dropped.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

std::string_view status_text(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

void HttpsServer::State::serve() {
    for (;;) {
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop is looked at before the listener, so no further client is accepted once it is
        // signalled.
        if (fds[1].revents != 0) return;
        base::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        // Two seconds for each blocking read or write, so that a silent client cannot hold up the
        // join in the destructor for long.
        timeval limit{2, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The closure owns the client descriptor, which stays open as long as handle() runs.
        auto connection =
            base::spawn("test-https-conn", [this, fd = std::move(client)] { handle(fd.get()); });
        if (connection) {
            std::lock_guard guard(lock);
            connections.push_back(std::move(*connection));
        }
    }
}

void HttpsServer::State::handle(int fd) {
    SSL* ssl = nullptr;
    if (options.tls) {
        ssl = SSL_new(context);
        if (!ssl) return;
        SSL_set_fd(ssl, fd);
        // A client that does not trust the certificate ends up here. No Connection owns `ssl` yet,
        // so it is freed by hand.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
    }
    Connection connection(fd, ssl);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const long n = connection.read(buffer, sizeof buffer);
        // The size is tested before the append, so a head can pass 65536 bytes by one buffer at
        // most.
        if (n <= 0 || head.size() > 65536) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // Cuts off the blank line and anything after it; a request body is not looked at.
    head.resize(head.find("\r\n\r\n"));
    Request request;
    std::size_t at = head.find("\r\n");
    const std::string line = head.substr(0, at);
    const auto first = line.find(' ');
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4.
    const auto second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    // `at` is the line end before the next header, so that header starts at at + 2; the last one
    // has no line end and runs to the end of the text.
    while (at != std::string::npos) {
        const auto next = head.find("\r\n", at + 2);
        const std::string header =
            head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
        if (const auto colon = header.find(':'); colon != std::string::npos) {
            std::string value = header.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            request.headers.emplace_back(header.substr(0, colon), std::move(value));
        }
        at = next;
    }

    Reply reply;
    {
        std::lock_guard guard(lock);
        // Recorded before the answer goes out, so a test that has its reply finds the request in
        // requests(), even after a 404.
        requests.push_back(request);
        if (auto found = routes.find(request.target); found != routes.end()) {
            // A copy, so the lock is free during stalls and a later route() does not change an
            // answer under way.
            reply = found->second;
        } else {
            reply.status = 404;
            reply.body = "not found";
        }
    }
    // When the server stops during the wait, the connection closes without an answer.
    if (reply.stall_before_head.count() > 0 && !wait(reply.stall_before_head)) return;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      std::string(status_text(reply.status)) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    if (reply.announce_length)
        out +=
            "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) +
            "\r\n";
    out += "\r\n";
    if (!connection.write(out)) return;
    std::string_view body = reply.body;
    if (reply.stall_after) {
        // A split point beyond the body stalls after its last byte: 100 for a body of 40 gives 40.
        const std::size_t split = std::min(*reply.stall_after, body.size());
        if (!connection.write(body.substr(0, split))) return;
        body.remove_prefix(split);
        if (!wait(reply.stall)) return;
    }
    connection.write(body);
}

HttpsServer::HttpsServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpsServer::~HttpsServer() {
    if (state_->stop_write) {
        const char byte = 1;
        (void)!::write(state_->stop_write.get(), &byte, 1);
    }
    // The accept thread is joined first; after that nobody adds to the connection list.
    if (state_->thread) (void)state_->thread->wait();
    std::vector<base::Thread<void>> connections;
    {
        std::lock_guard guard(state_->lock);
        // Taken out under the lock but joined without it, since handle() needs the same lock and
        // would otherwise block forever.
        connections.swap(state_->connections);
    }
    for (auto& connection : connections)
        (void)connection.wait();
}

std::unique_ptr<HttpsServer> HttpsServer::start(Options options) {
    // A client that hangs up mid-answer must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    auto state = std::make_unique<State>();
    state->options = options;
    auto fail = [](const char* what) {
        std::fprintf(stderr, "test server: %s\n", what);
        return nullptr;
    };
    // An array, because mkdtemp writes the chosen name over the X's.
    char folder[] = "/tmp/wordmere-https-XXXXXX";
    if (!::mkdtemp(folder)) return fail("no temporary folder");
    state->folder = folder;
    state->ca_file = state->folder + "/ca.pem";
    if (options.tls) {
        state->context = SSL_CTX_new(TLS_server_method());
        if (!state->context || !make_certificate(state->ca_file, state->context))
            return fail("no certificate");
    }
    state->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!state->listener) return fail("no socket");
    // The port stays 0, so the system picks a free one, which getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state->listener.get(), 16) != 0 ||
        ::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail("cannot listen");
    state->port = ntohs(address.sin_port);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("no pipe");
    state->stop_read.reset(pipe_fds[0]);
    state->stop_write.reset(pipe_fds[1]);
    // Moving the unique_ptr into the server does not move the State itself, so this pointer stays
    // valid for the thread.
    State* raw = state.get();
    auto thread = base::spawn("test-https", [raw] { raw->serve(); });
    if (!thread) return fail("no thread");
    state->thread.emplace(std::move(*thread));
    return std::unique_ptr<HttpsServer>(new HttpsServer(std::move(state)));
}

void HttpsServer::route(std::string target, Reply reply) {
    std::lock_guard guard(state_->lock);
    // A second reply for the same target replaces the first, also while the server is running.
    state_->routes[std::move(target)] = std::move(reply);
}

std::string HttpsServer::url(std::string_view target) const {
    // `target` is appended as it is, so it should begin with a slash.
    return std::string(state_->options.tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(state_->port) + std::string(target);
}

std::uint16_t HttpsServer::port() const {
    return state_->port;
}

// The path is set without TLS as well, but then no file is written there.
const std::string& HttpsServer::ca_file() const {
    return state_->ca_file;
}

std::vector<Request> HttpsServer::requests() const {
    // Returns a copy made under the lock, since connection threads may be adding to the list.
    std::lock_guard guard(state_->lock);
    return state_->requests;
}

}  // namespace wordmere::net_testing
