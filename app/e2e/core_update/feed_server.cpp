// The release feed of the core update's end-to-end test: the loopback HTTPS test server, told
// what to serve on its standard input, one instruction a line:
//   route <target> <file>                    answers <target> with the file's bytes as they are now
//   after <watched> <target> <file>          the same, once <watched> has been asked for
//   requests                                 one line: every target asked for so far, in order
// Its first line out is "<port> <certificate authority file>"; it ends when its input ends.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wordmere/base/thread.hpp"
#include "wordmere/net_testing/https_server.hpp"

namespace {

using wordmere::net_testing::HttpsServer;
using wordmere::net_testing::Reply;

struct Pending {
    std::string watched;
    std::string target;
    std::string file;
};

bool read_reply(const std::string& file, Reply& reply) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool asked_for(const HttpsServer& server, const std::string& target) {
    for (const auto& request : server.requests()) {
        if (request.target == target) return true;
    }
    return false;
}

}  // namespace

int main() {
    auto server = HttpsServer::start();
    if (!server) return 1;
    std::printf("%u %s\n", static_cast<unsigned>(server->port()), server->ca_file().c_str());
    std::fflush(stdout);

    std::mutex lock;
    std::vector<Pending> pending;
    bool done = false;
    // Applies the waiting routes as soon as what they wait for has been asked for.
    auto watcher = wordmere::base::spawn("feed-watcher", [&] {
        for (;;) {
            {
                std::lock_guard guard(lock);
                if (done) return;
                for (auto it = pending.begin(); it != pending.end();) {
                    Reply reply;
                    if (asked_for(*server, it->watched) && read_reply(it->file, reply)) {
                        server->route(it->target, std::move(reply));
                        it = pending.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    if (!watcher) return 1;

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "route") {
            std::string target;
            std::string file;
            words >> target >> file;
            Reply reply;
            if (!read_reply(file, reply)) {
                std::fprintf(stderr, "feed server: cannot read %s\n", file.c_str());
                continue;
            }
            server->route(target, std::move(reply));
        } else if (verb == "after") {
            Pending next;
            words >> next.watched >> next.target >> next.file;
            std::lock_guard guard(lock);
            pending.push_back(std::move(next));
        } else if (verb == "requests") {
            std::string asked;
            for (const auto& request : server->requests())
                asked += request.target + " ";
            std::printf("%s\n", asked.c_str());
        }
        // Each instruction is acknowledged once it holds, so the test knows when to go on.
        std::printf("ok\n");
        std::fflush(stdout);
    }
    {
        std::lock_guard guard(lock);
        done = true;
    }
    (void)watcher->wait();
    return 0;
}
