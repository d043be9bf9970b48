// wordmere-e2e-catalog-server: the module catalog's HTTPS server for the module update test, on
// 127.0.0.1 with a certificate authority of its own made at start. Its first line names the
// address and the authority's PEM file; then each line on standard input sets what one path
// serves, answered by "ok" (or "error: ..."):
//   serve <path> <file>          the file's bytes
//   cut <path> <file> <bytes>    the file's full length announced, the first <bytes> sent, and
//                                the connection closed: a download cut in the middle
//   stall <path> <file> <bytes> <ms>
//                                the file, with a pause of <ms> after its first <bytes>: a
//                                download slow enough to be watched
// The file is read when the line arrives, so a later line for the same path replaces it. Test only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "wordmere/net_testing/https_server.hpp"

namespace {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main() {
    auto server = wordmere::net_testing::HttpsServer::start();
    if (!server) return 1;
    std::printf("wordmere-e2e-catalog-server url=%s ca=%s\n", server->url("").c_str(),
                server->ca_file().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb, path, file;
        words >> verb >> path >> file;
        wordmere::net_testing::Reply reply;
        if ((verb != "serve" && verb != "cut" && verb != "stall") || path.empty() ||
            !read_file(file, reply.body)) {
            std::printf("error: cannot read \"%s\"\n", line.c_str());
            std::fflush(stdout);
            continue;
        }
        if (verb == "cut") {
            std::size_t sent = 0;
            words >> sent;
            reply.content_length = reply.body.size();
            reply.body.resize(std::min(sent, reply.body.size()));
        }
        if (verb == "stall") {
            std::size_t after = 0;
            long long ms = 0;
            words >> after >> ms;
            reply.stall_after = after;
            reply.stall = std::chrono::milliseconds(ms);
        }
        server->route(path, std::move(reply));
        std::printf("ok\n");
        std::fflush(stdout);
    }
    // Standard input closed: the test is done with the server.
    return 0;
}
