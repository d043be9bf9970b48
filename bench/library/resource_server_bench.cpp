// The loopback resource server on a real library: 10,000 small images of one dictionary, and a
// 50 MiB sound fetched by 1 MiB ranges, each by 16 concurrent keep-alive clients. The reference
// is the same HTTP core answering from memory, measured in the same run, so the ratio is what
// the lease check and the package reads cost. Three runs each: min / median / max.
// Target: above 20,000 small requests a second.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_library.hpp"
#include "three_runs.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/library/resource_service.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/storage/catalog.hpp"
#include "wordmere/storage/package_publish.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "work_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;

// The sizes depend on each other: 10,000 images at 1,000 an entry make 10 entries, and 50 MiB in
// ranges of 1 MiB makes 50 whole ranges. Keep both divisions exact, or images are left out and the
// last range runs past the end of the sound.
constexpr std::size_t kImages = 10'000;
constexpr std::size_t kImagesPerEntry = 1'000;
constexpr std::size_t kSoundBytes = 50u << 20;
constexpr std::size_t kRangeBytes = 1u << 20;
constexpr int kClients = 16;
constexpr std::size_t kSmallRequests = 100'000;

fs::path work_folder() {
    return bench::work_folder("resource-server");
}

// Exits in every build type, unlike assert, so the calls passed to it as arguments are always
// made. The client threads use it too, and a failure there ends the whole process.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench setup failed: %s\n", what);
        std::exit(1);
    }
}

// The number i gives the entry its word, ids and line, so it must be unique within the package.
// The image entries use 0 to 9 and the sound entry uses 99.
model::ImportedEntry entry(std::size_t i, std::vector<std::string> keys) {
    model::ImportedEntry e;
    const std::string word = "word" + std::to_string(i);
    e.source_id = "s" + std::to_string(i);
    e.source_name = "bench.dsl";
    e.source_line = i + 1;
    e.raw_headwords = {word};
    e.headwords = {{word, model::normalize_search_form(word), model::HeadwordKind::primary}};
    e.display_headword = word;
    e.html = "<p>" + word + "</p>";
    e.zones = {{model::ZoneKind::definition, word, std::nullopt}};
    e.resource_keys = std::move(keys);
    e.source_fingerprint = "f" + std::to_string(i);
    return e;
}

// A package of 10 entries of 1,000 images each and one entry with the sound, published and
// registered before the library opens.
void build_profile(const fs::path& profile) {
    // Clears what an earlier run may have left. It has to come first, because the profile, the
    // staging folder and the scratch files all lie under this folder.
    fs::remove_all(work_folder());
    fs::create_directories(profile);
    auto catalog = storage::LibraryCatalog::open_and_migrate(profile);
    check(catalog.has_value(), "catalog");
    auto meta = model::PackageMetadata::make("bench", "v1");
    meta.metadata.title = "Bench";
    auto writer = storage::PackageWriter::create(work_folder() / "staging", meta);
    check(writer.has_value(), "writer");
    const fs::path scratch = work_folder() / "scratch";
    fs::create_directories(scratch);
    // A fixed seed, so each run stores the same bytes and sizes.
    std::mt19937 random(7);
    for (std::size_t e = 0; e < kImages / kImagesPerEntry; ++e) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < kImagesPerEntry; ++i) {
            // Numbers the images across entries: image 5 of entry 2 is 2 * 1,000 + 5, stored as
            // img/2005.png.
            const std::size_t n = e * kImagesPerEntry + i;
            const std::string key = "img/" + std::to_string(n) + ".png";
            // Sizes run from 512 to 2,047 bytes, far from kSoundBytes, which is how the benchmark
            // later tells images from the sound.
            std::string bytes(512 + random() % 1536, '\0');
            for (char& c : bytes)
                c = static_cast<char>(random());
            // One scratch file is rewritten for every image, so the writer must be done with its
            // content when resource returns.
            const fs::path file = scratch / "r";
            {
                FILE* f = std::fopen(file.c_str(), "wb");
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
            check(writer->resource(key, file).has_value(), "resource");
            keys.push_back(key);
        }
        // The entry is added after its images and takes over the list of their keys.
        check(writer->entry(entry(e, std::move(keys))).has_value(), "entry");
    }
    {
        const fs::path file = scratch / "sound.mp3";
        std::string bytes(kSoundBytes, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        check(writer->resource("sound.mp3", file).has_value(), "sound");
        check(writer->entry(entry(99, {"sound.mp3"})).has_value(), "sound entry");
    }
    auto finished = std::move(*writer).finish();
    check(finished.has_value(), "finish");
    auto packages = storage::packages_dir(profile);
    check(packages.has_value(), "packages");
    auto published = storage::publish_package(*packages, *finished);
    check(published.has_value(), "publish");
    // Registering comes last, as it needs the version that publish_package returns, and that in
    // turn needs the finished package.
    check((*catalog)->register_published_version("bench", *published).has_value(), "register");
}

struct Target {
    std::string path;  // "/<lease>/<id>"
    std::optional<std::string> range;
};

// `requests` requests spread over 16 keep-alive clients; answers the seconds and bytes.
std::pair<double, double> drive(std::uint16_t port, const std::vector<Target>& targets,
                                std::size_t requests) {
    // The clients share this counter, and each takes the next number until requests is reached. A
    // faster client simply does more, and the total stays exact.
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // Each client keeps one connection for all its requests and sends the next only after the
    // whole answer has arrived, so bytes of two answers never mix in the buffer.
    auto client = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect");
        std::vector<char> buffer(1 << 20);
        for (std::size_t i; (i = next.fetch_add(1)) < requests;) {
            // Steps through the targets out of order yet evenly, because 7919 shares no factor
            // with either list's length. With 10,000 images, 100,000 requests fetch each image 10
            // times; with 50 ranges, 200 requests fetch each range 4 times. A list whose length is
            // a multiple of 7919 would lose this.
            const Target& t = targets[(i * 7919) % targets.size()];
            std::string request = "GET " + t.path + " HTTP/1.1\r\nHost: " + host + "\r\n";
            if (t.range) request += "Range: " + *t.range + "\r\n";
            request += "\r\n";
            check(::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request.size()),
                  "send");
            std::string head;
            std::size_t body = 0, have = 0;
            bool in_body = false;
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                check(n > 0, "recv");
                if (!in_body) {
                    head.append(buffer.data(), static_cast<std::size_t>(n));
                    const auto end = head.find("\r\n\r\n");
                    // The blank line may arrive split between two reads, so the search runs over
                    // everything received so far.
                    if (end == std::string::npos) continue;
                    const auto at = head.find("Content-Length: ");
                    // The prefix accepts both 200 for a whole image and 206 for a range. The
                    // length must be there, since nothing else tells the client where the body
                    // ends.
                    check(at != std::string::npos && head.starts_with("HTTP/1.1 20"), "status");
                    body = std::stoul(head.substr(at + 16));
                    // The first read often carries part of the body. With the blank line at 150
                    // and 1,200 bytes received, 1,200 - 150 - 4 = 1,046 of them are body.
                    have = head.size() - end - 4;
                    in_body = true;
                } else {
                    have += static_cast<std::size_t>(n);
                }
                if (have >= body) break;
            }
            // Counts the body alone, without the headers.
            bytes += body;
        }
        ::close(fd);
    };
    std::vector<base::Thread<void>> threads;
    // Taken before the threads start, so the time includes starting them and opening the
    // connections.
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c) {
        auto t = base::spawn("bench-client", client);
        check(t.has_value(), "client thread");
        threads.push_back(std::move(*t));
    }
    // The clients refer to locals of this function, so all of them must end before it returns.
    for (auto& t : threads)
        (void)t.wait();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {seconds, static_cast<double>(bytes.load())};
}

// The HTTP core answering 1 KiB from memory for any target.
class MemoryBody final : public article::HttpBody {
  public:
    explicit MemoryBody(std::size_t n) : left_(n) {}
    // Gives at most what is left, so a 1,024-byte body read through a 600-byte buffer gives 600,
    // then 424, then 0.
    model::Result<std::size_t> read(std::span<std::byte> out) override {
        const std::size_t n = std::min(out.size(), left_);
        std::memset(out.data(), 'm', n);
        left_ -= n;
        return n;
    }

  private:
    std::size_t left_;
};

void BM_ResourceServer(benchmark::State& state) {
    const fs::path profile = work_folder() / "profile";
    build_profile(profile);
    // Opened only after build_profile has returned and its own catalog handle is gone.
    auto service = bench::open_bench_library(profile, work_folder() / "profile.lock");
    auto server = library::start_resource_server(service);
    check(server.has_value(), "start server");
    const std::string origin = server->access.resource_base;

    // Every article of the package opened once through the server's handle.
    std::vector<Target> small, sound;
    auto packages = storage::packages_dir(profile);
    auto folder = storage::package_version_dir(*packages, "bench", "v1");
    auto reader = storage::PackageReader::open(*folder);
    check(reader.has_value(), "reader");
    // A page of 256 holds all 11 entries, so one call is enough.
    auto entries = reader->entries_page(std::nullopt, 256);
    check(entries.has_value(), "entries");
    for (const auto& e : *entries) {
        auto view = server->access.open_article({"bench", "v1", e.entry_id});
        check(view.has_value(), "open article");
        for (const auto& r : view->resources) {
            // Cuts the base off the address and puts one slash back, which relies on the base
            // ending in a slash.
            const std::string path = "/" + r.uri.substr(origin.size());
            if (r.bytes == kSoundBytes) {
                for (std::size_t at = 0; at < kSoundBytes; at += kRangeBytes) {
                    // Both ends of an HTTP range are inclusive, hence the - 1: the first is
                    // bytes=0-1048575 and the second starts at 1048576.
                    sound.push_back({path, "bytes=" + std::to_string(at) + "-" +
                                               std::to_string(at + kRangeBytes - 1)});
                }
            } else {
                small.push_back({path, std::nullopt});
            }
        }
    }
    // Makes sure that no image is missing before anything is timed.
    check(small.size() == kImages && !sound.empty(), "targets");

    auto memory = article::LoopbackHttpServer::start(
        [](const article::HttpRequest&) {
            article::HttpResponse r;
            r.headers = {{"Content-Type", "image/png"}};
            r.body = std::make_unique<MemoryBody>(1024);
            r.length = 1024;
            return r;
        },
        "bench-memory");
    check(memory.has_value(), "memory server");

    std::vector<double> library_rps, memory_rps, sound_mbs;
    for (auto _ : state) {
        for (int run = 0; run < 3; ++run) {
            // Library and memory runs take turns, so a slow spell of the machine is likely to
            // touch both sides of the ratio. The memory server gets the same paths but ignores
            // them.
            const auto [ls, lb] = drive(server->server->port(), small, kSmallRequests);
            library_rps.push_back(kSmallRequests / ls);
            const auto [ms, mb] = drive((*memory)->port(), small, kSmallRequests);
            memory_rps.push_back(kSmallRequests / ms);
            // Four rounds over the 50 ranges, 200 MiB in all. The result is in MB of 1,000,000
            // bytes, taken from the bytes received.
            const auto [ss, sb] = drive(server->server->port(), sound, sound.size() * 4);
            sound_mbs.push_back(sb / ss / 1e6);
        }
    }
    const auto l = bench::spread(library_rps), m = bench::spread(memory_rps),
               s = bench::spread(sound_mbs);
    std::printf(
        "small images, requests/s   library %9.0f / %9.0f / %9.0f   "
        "from memory %9.0f / %9.0f / %9.0f   ratio %.2f (target above 20000/s)\n",
        l.min, l.median, l.max, m.min, m.median, m.max, l.median / m.median);
    std::printf("50 MiB sound by 1 MiB ranges, MB/s          %9.0f / %9.0f / %9.0f\n", s.min,
                s.median, s.max);
    std::fflush(stdout);
    state.counters["small_rps"] = l.median;
    state.counters["memory_rps"] = m.median;
    state.counters["sound_MBps"] = s.median;
    fs::remove_all(work_folder());
}

}  // namespace

// One iteration, because the body already makes its three runs and works out their spread itself.
// The time the library prints covers all three together, so the counters hold the results.
BENCHMARK(BM_ResourceServer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
