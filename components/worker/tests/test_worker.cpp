// A worker program of our own for the tests: it speaks the frame protocol on its standard streams
// the way a module's worker does, and plays importer or exporter by the scenario named in the
// environment variable WORDMERE_TEST_WORKER (the test's module folder starts it through a small
// script that sets it):
//   test_worker --job ID --nonce N --module-root DIR [--operation inspect_archive]
// Its identity comes from DIR/module.json, as a real worker's would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_attempts.hpp"
#include "test_exporter.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/worker/frames.hpp"

namespace {

namespace base = wordmere::base;
namespace contracts = wordmere::contracts;
namespace worker = wordmere::worker;
using json = nlohmann::json;

std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const auto v = env(name);
    return v.empty() ? fallback : std::stoull(v);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// How many "cancel" frames the worker has read, for a test that counts them; 0 once it is ready
// to read them.
void count_cancel(std::uint64_t so_far) {
    if (auto file = env("WORDMERE_TEST_CANCELS_FILE"); !file.empty()) {
        write_file(file, std::to_string(so_far));
    }
}

// This process's name for the tests: its PID namespace and its pid there (process_name.hpp).
std::string process_name() {
    char link[64];
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link);
    const std::string ns = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : "";
    return ns + " " + std::to_string(::getpid());
}

// Writes this process's name to `pidfile` whole, by a rename.
void write_pidfile(const std::filesystem::path& pidfile) {
    write_file(pidfile.string() + ".part", process_name());
    std::filesystem::rename(pidfile.string() + ".part", pidfile);
}

void wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

[[noreturn]] void sleep_forever() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

struct Worker {
    worker::FrameWriter out;
    worker::FrameReader in{0};

    void send(std::string_view type, const json& body) {
        if (!out.write(type, body)) std::exit(3);
    }
    // The next frame of the Core; the end of the input ends the worker.
    contracts::wire::WireEnvelopeV1 next() {
        auto frame = worker::read_worker_frame(in);
        if (!frame) std::exit(4);
        if (!*frame) std::exit(0);
        return std::move(**frame);
    }
    contracts::wire::WireEnvelopeV1 wait_for(std::string_view type) {
        for (;;) {
            auto e = next();
            if (e.type == type) return e;
        }
    }
};

json entry_line(std::uint64_t i) {
    const std::string n = std::to_string(i);
    const std::string word = "слово" + n;
    json headword = {{"text", word}, {"search_form", word}, {"kind", "primary"}};
    json zone = {{"kind", "definition"}, {"text", "значение " + n}};
    json body = {{"source_id", "e" + n},
                 {"source_name", "a.dsl"},
                 {"source_line", i},
                 {"raw_headwords", json::array({word})},
                 {"headwords", json::array({headword})},
                 {"display_headword", word},
                 {"html", "<p>статья " + n + "</p>"},
                 {"zones", json::array({zone})},
                 {"links", json::array()},
                 {"resource_keys", json::array()},
                 {"source_fingerprint", std::string(64, 'a')}};
    return {{"type", "entry"}, {"body", body}};
}

json ref_of(const std::string& name, std::string_view bytes, std::uint64_t ordinal,
            std::string_view type) {
    return {{"path", name},
            {"bytes", bytes.size()},
            {"sha256", base::sha256_hex(bytes).value()},
            {"ordinal", std::to_string(ordinal)},
            {"type", type}};
}

std::filesystem::path start_path(const json& body, const char* member) {
    auto native = wordmere::json::from_value<contracts::wire::NativePathV1>(body[member]).value();
    return contracts::wire::NativePathV1::to_path(native).value();
}

// An importer: the entries in batches of 128 lines, the first with the metadata and resources,
// each announced and acknowledged in turn, then the summary.
void import(Worker& w, const json& start) {
    const auto outbox = start_path(start, "job_root");
    const std::uint64_t entries = env_number("WORDMERE_TEST_ENTRIES", 3);
    const std::uint64_t resources = env_number("WORDMERE_TEST_RESOURCES", 1);
    std::uint64_t ordinal = 0;
    std::vector<std::string> lines;
    lines.push_back(json({{"type", "metadata"},
                          {"body",
                           {{"title", "Тест"},
                            {"description", ""},
                            {"index_language", "ru"},
                            {"contents_language", "ru"},
                            {"source_encoding", "UTF-8"}}}})
                        .dump());
    for (std::uint64_t r = 1; r <= resources; ++r) {
        const std::string bytes = "resource " + std::to_string(r);
        const std::string name = "res-" + std::to_string(r);
        write_file(outbox / name, bytes);
        lines.push_back(json({{"type", "resource"},
                              {"body",
                               {{"key", "img/" + std::to_string(r) + ".png"},
                                {"artifact", ref_of(name, bytes, 0, "resource")}}}})
                            .dump());
    }
    auto flush = [&] {
        if (lines.empty()) return;
        std::string text;
        for (const auto& l : lines)
            text += l + "\n";
        lines.clear();
        ++ordinal;
        const std::string name = "batch-" + std::to_string(ordinal);
        write_file(outbox / name, text);
        w.send("artifact", ref_of(name, text, ordinal, "records"));
        const auto ack = w.wait_for("ack");
        if (ack.body != std::to_string(ordinal)) std::exit(5);
    };
    for (std::uint64_t i = 1; i <= entries; ++i) {
        lines.push_back(entry_line(i).dump());
        if (lines.size() == 128) flush();
    }
    flush();
    w.send("complete", {{"entries", entries}, {"resources", resources}, {"warnings", 0}});
}

// Announces WORDMERE_TEST_BATCHES one-entry batches at once, more than the Core takes in while
// it is busy, then beats every 50 ms until each is acknowledged, and completes.
void flood(Worker& w, const json& start) {
    const auto outbox = start_path(start, "job_root");
    const std::uint64_t batches = env_number("WORDMERE_TEST_BATCHES", 8);
    for (std::uint64_t i = 1; i <= batches; ++i) {
        const std::string text = entry_line(i).dump() + "\n";
        const std::string name = "batch-" + std::to_string(i);
        write_file(outbox / name, text);
        w.send("artifact", ref_of(name, text, i, "records"));
    }
    // Frames already read come first; the descriptor is read only when poll says so.
    std::atomic<bool> buffered_only{true};
    worker::FrameReader acks(0, &buffered_only);
    std::uint64_t acked = 0;
    while (acked < batches) {
        w.send("heartbeat", nullptr);
        pollfd p{0, POLLIN, 0};
        buffered_only = ::poll(&p, 1, 50) <= 0;
        for (;;) {
            auto frame = worker::read_worker_frame(acks);
            if (!frame) std::exit(4);
            if (!*frame) break;
            if ((*frame)->type != "ack" || (*frame)->body != std::to_string(++acked)) std::exit(5);
            buffered_only = true;
        }
    }
    w.send("complete", {{"entries", batches}, {"resources", 0}, {"warnings", 0}});
}

// Leaves the process group and the session, then forks again so that the grandchild's parent
// is gone at once: a daemon's double fork. The grandchild writes its pid and sleeps.
void detach_grandchild(const std::filesystem::path& pidfile) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::fork() == 0) {
            write_pidfile(pidfile);
            sleep_forever();
        }
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    wait_for_file(pidfile);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string job, nonce, root, operation;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--job") job = argv[i + 1];
        if (flag == "--nonce") nonce = argv[i + 1];
        if (flag == "--module-root") root = argv[i + 1];
        if (flag == "--operation") operation = argv[i + 1];
    }
    const std::string scenario = env("WORDMERE_TEST_WORKER", "import");
    if (auto args = env("WORDMERE_TEST_ARGS_FILE"); !args.empty()) {
        std::string text;
        for (int i = 1; i < argc; ++i)
            text += std::string(argv[i]) + "\n";
        write_file(args, text);
    }
    if (auto fds = env("WORDMERE_TEST_FDS_FILE"); !fds.empty()) {
        // The descriptors this process was started with (the listing's own aside).
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            const auto name = e.path().filename().string();
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(e.path(), ec);
            if (!ec && target.string().starts_with("/proc/")) continue;
            text += name + "\n";
        }
        write_file(fds, text);
    }
    if (auto self = env("WORDMERE_TEST_SELF_FILE"); !self.empty()) {
        write_file(self, process_name() + "\n" + std::filesystem::current_path().string());
    }
    if (scenario == "silent") sleep_forever();
    if (scenario == "garbage") {
        (void)!::write(1, "not json\n", 9);
        sleep_forever();
    }
    if (scenario == "unfinished") {
        (void)!::write(1, "{\"protocol_version\":1", 21);
        return 0;
    }
    if (scenario == "exit") return 0;

    const std::string manifest_bytes = read_file(std::filesystem::path(root) / "module.json");
    const auto manifest = contracts::ModuleManifestV1::from_module_json(manifest_bytes).value();
    json hello = {{"module_id", manifest.module_id},
                  {"version", manifest.version.to_string()},
                  {"target", manifest.target},
                  {"nonce", scenario == "wrong_nonce" ? std::string("other") : nonce},
                  {"manifest_sha256", base::sha256_hex(manifest_bytes).value()},
                  {"import_contract", 1},
                  {"export_contract", 1}};
    Worker w{worker::FrameWriter(job, 1)};
    if (scenario == "error_first") {
        w.send("error", {{"code", "broken"}, {"message", "сломан"}, {"retryable", false}});
        sleep_forever();
    }
    if (scenario == "heartbeat_first") w.send("heartbeat", nullptr);
    w.send("hello", hello);
    if (scenario == "hello_silent") sleep_forever();
    // Killed at the point WORDMERE_TEST_DIE names, as a worker killed from outside would be.
    const std::string die = scenario == "dies" ? env("WORDMERE_TEST_DIE") : "";
    if (die == "after_hello") ::raise(SIGKILL);
    if (scenario == "grandchild") {
        // A child of our own that keeps the output open and outlives us.
        if (::fork() == 0) {
            write_pidfile(env("WORDMERE_TEST_PIDFILE"));
            sleep_forever();
        }
        wait_for_file(env("WORDMERE_TEST_PIDFILE"));
    }
    if (scenario == "grandchild_escapes") detach_grandchild(env("WORDMERE_TEST_PIDFILE"));
    if (scenario == "never_reads") {
        // Announces the same empty batch again and again and never reads an "ack".
        write_file("empty", "");
        for (std::uint64_t i = 1;; ++i) {
            w.send("heartbeat", nullptr);
            w.send("artifact", ref_of("empty", "", i, "records"));
        }
    }

    const auto start = w.next();
    if (scenario.starts_with("grandchild")) {
        if (env("WORDMERE_TEST_STAY") == "1") sleep_forever();  // until its run is ended
        return 0;  // gone without a result; the child stays
    }
    if (!die.empty()) {
        const auto outbox = start_path(start.body, "job_root");
        const std::string batch = entry_line(1).dump() + "\n" + entry_line(2).dump() + "\n";
        if (die == "inside_a_batch_file") {
            write_file(outbox / "batch-1", batch.substr(0, batch.size() / 2));
        } else if (die == "inside_a_frame") {
            (void)!::write(1, "{\"protocol_version\":1,\"job_id\":", 31);
        } else if (die == "while_its_batch_is_read") {
            write_file(outbox / "batch-1", batch);
            w.send("artifact", ref_of("batch-1", batch, 1, "records"));
        }
        ::raise(SIGKILL);
    }
    if (scenario == "heartbeats") {
        const auto every = std::chrono::milliseconds(env_number("WORDMERE_TEST_BEAT_MS", 100));
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(env_number("WORDMERE_TEST_RUN_MS", 1000));
        while (std::chrono::steady_clock::now() < until) {
            w.send("heartbeat", nullptr);
            std::this_thread::sleep_for(every);
        }
        w.send("complete", {{"entries", 0}, {"resources", 0}, {"warnings", 0}});
        sleep_forever();
    }
    if (scenario == "flood") {
        flood(w, start.body);
        sleep_forever();
    }
    if (scenario == "ignore_cancel") {
        // Keeps beating and reading, and writes down how many "cancel" frames came.
        count_cancel(0);
        std::atomic<bool> buffered_only{true};
        worker::FrameReader frames(0, &buffered_only);
        std::uint64_t cancels = 0;
        for (;;) {
            w.send("heartbeat", nullptr);
            pollfd p{0, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            buffered_only = false;
            for (;;) {
                auto frame = worker::read_worker_frame(frames);
                if (!frame) std::exit(4);
                if (!*frame) {
                    if (!buffered_only) std::exit(0);  // our input is closed
                    break;
                }
                if ((*frame)->type == "cancel") count_cancel(++cancels);
                buffered_only = true;
            }
        }
    }
    if (scenario == "answer_cancel" || scenario == "confirm_cancel") {
        count_cancel(0);
        w.wait_for("cancel");
        count_cancel(1);
        if (scenario == "confirm_cancel") {
            w.send("error",
                   {{"code", "cancelled"}, {"message", "Остановлено"}, {"retryable", false}});
        } else {
            w.send("error", {{"code", "import_stopped"},
                             {"message", "Импорт остановлен на строке 7"},
                             {"retryable", true}});
        }
        sleep_forever();
    }
    if (scenario == "stderr_fail") {
        const std::string noise(20000, 'x');
        std::string text;
        for (std::size_t i = 0; i < noise.size(); ++i)
            text += static_cast<char>('a' + i % 26);
        (void)!::write(2, text.data(), text.size());
        w.send("error",
               {{"code", "source_broken"}, {"message", "Источник повреждён"}, {"retryable", true}});
        sleep_forever();
    }
    if (scenario == "attempt") {
        const auto outcome = wordmere::worker::testing::attempt(env("WORDMERE_TEST_ATTEMPT"),
                                                                env("WORDMERE_TEST_TARGET"), root);
        if (outcome.text.empty()) {
            w.send("complete", {{"entries", 0}, {"resources", 0}, {"warnings", 0}});
        } else {
            const std::string line = outcome.text + "\n";
            (void)!::write(2, line.data(), line.size());
            w.send("error", {{"code", outcome.refused ? "permission_denied" : "attempt_failed"},
                             {"message", "Доступ запрещён"},
                             {"retryable", false}});
        }
        sleep_forever();
    }
    if (scenario == "stderr_fifo") {
        // A FIFO where the Core writes a failed run's stderr, which an open without O_NONBLOCK
        // would wait on for ever; then a few lines of stderr and a failure.
        const auto folder =
            start_path(start.body, start.type == "start_export" ? "output" : "scratch_dir");
        const auto fifo = folder / ("worker-" + nonce + ".stderr");
        const int made = ::mkfifo(fifo.c_str(), 0600);
        const std::string line = std::string("fifo: ") +
                                 (made == 0 ? "made" : std::strerror(errno)) +
                                 "\nthe worker's last words\n";
        (void)!::write(2, line.data(), line.size());
        w.send(
            "error",
            {{"code", "source_broken"}, {"message", "Источник повреждён"}, {"retryable", false}});
        sleep_forever();
    }
    if (scenario == "report_view") {
        // What the run sees of the machine, into its scratch folder.
        const auto scratch = start_path(start.body, "scratch_dir");
        for (const char* what : {"net/tcp", "net/tcp6", "net/unix", "mounts"}) {
            std::string name = what;
            std::replace(name.begin(), name.end(), '/', '-');
            write_file(scratch / name, read_file(std::string("/proc/") + what));
        }
        w.send("complete", {{"entries", 0}, {"resources", 0}, {"warnings", 0}});
        sleep_forever();
    }
    if (scenario == "unknown_message") {
        w.send("progress", nullptr);
        sleep_forever();
    }
    if (start.type == "inspect_archive") {
        w.send("complete", json::array({"first.dsl", "second.dsl"}));
        sleep_forever();
    }
    if (start.type == "start_export") {
        auto result = wordmere::worker::testing::write_export(start.body, scenario);
        w.send("complete", result);
        sleep_forever();
    }
    import(w, start.body);
    if (scenario == "complete_and_exit") return 0;
    sleep_forever();
}
