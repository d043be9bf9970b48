// Seeds: the requests the web view sends for an article's resources (whole, ranged, HEAD,
// several on one connection) and the refused ones (another Host, another method, a body, an
// expired lease, a bad target, malformed ranges), with the Host the target rewrites.

#include <string>

#include "support/seeds.hpp"

namespace {

std::string get(const std::string& target, const std::string& more = "",
                const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n" + more + "\r\n";
}

}  // namespace

void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds) {
    const std::string lease = "/11111111-1111-4111-8111-111111111111";
    seeds.add("whole", get(lease + "/a"));
    seeds.add("head", get(lease + "/a", "", "HEAD"));
    seeds.add("range", get(lease + "/a", "Range: bytes=10-19\r\n"));
    seeds.add("suffix-range", get(lease + "/big", "Range: bytes=-500\r\n"));
    seeds.add("open-range", get(lease + "/big", "Range: bytes=+70000-\r\n"));
    seeds.add("bad-range", get(lease + "/a", "Range: bytes=5-1, 7-8\r\n"));
    seeds.add("empty-range", get(lease + "/empty", "Range: bytes=0-\r\n"));
    seeds.add("keep-alive", get(lease + "/a") + get(lease + "/big", "Connection: close\r\n"));
    seeds.add("expired", get("/22222222-2222-4222-8222-222222222222/a"));
    seeds.add("bad-target", get(lease + "/a/b?x#y"));
    seeds.add("other-host", "GET " + lease + "/a HTTP/1.1\r\nHost: localhost\r\n\r\n");
    seeds.add("two-hosts", get(lease + "/a", "Host: example.org\r\n"));
    seeds.add("post", get(lease + "/a", "Content-Length: 3\r\n", "POST") + "abc");
    seeds.add("chunked",
              get(lease + "/a", "Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n0\r\n\r\n");
    seeds.add("http10", "GET " + lease + "/a HTTP/1.0\r\nHost: 127.0.0.1:1\r\n\r\n");
}
