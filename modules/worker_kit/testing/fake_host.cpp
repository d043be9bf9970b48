/*
 * Plays the host for one spawned worker program and collects what it delivers. The constructor
 * creates the job id and nonce, starts the program on two pipes and builds the frame reader and
 * writer on the ends it keeps. Every incoming frame passes through next(), which carries the
 * sequence state from one check to the next; serve() and run() are loops and steps built on next()
 * and send(). Protocol and start-up failures throw, so a test stops at the first one.
 */
#include "fake_host.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "wordmere/base/random.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/wire/envelope.hpp"
#include "wordmere/contracts/wire/records.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/worker/outbox_batch.hpp"

extern char** environ;

namespace wordmere::worker_kit::testing {

// Like the other sink methods here, this always reports success, so the collector itself never
// ends a run early.
model::Result<void> Collected::entry(model::ImportedEntry e) {
    entries.push_back(std::move(e));
    return {};
}
model::Result<void> Collected::byte_progress(std::uint64_t completed, std::uint64_t total) {
    byte_progress_reports.emplace_back(completed, total);
    return {};
}
model::Result<void> Collected::metadata(model::DictionaryMetadata m) {
    metadata_records.push_back(std::move(m));
    return {};
}
model::Result<void> Collected::resource(std::string key, std::filesystem::path file) {
    // The content is read during the call, so a test can compare the bytes later without needing
    // the file.
    std::ifstream in(file, std::ios::binary);
    resources.emplace_back(std::move(key), std::string((std::istreambuf_iterator<char>(in)),
                                                       std::istreambuf_iterator<char>()));
    return {};
}
model::Result<void> Collected::diagnostic(model::ImportDiagnostic d) {
    diagnostics.push_back(std::move(d));
    return {};
}
model::Result<void> Collected::prepared_sources(std::vector<model::PreparedSource> s) {
    // Replaces the list instead of appending: after two calls only the second call's sources
    // remain.
    prepared = std::move(s);
    return {};
}
std::vector<std::string> Collected::resource_keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, bytes] : resources)
        keys.push_back(key);
    return keys;
}

// Returns exactly the bytes written to module.json. The manifest lists payload/worker, but only
// the module folder and module.json are created. `version` must parse, since the result is
// dereferenced unchecked.
std::string write_test_manifest(const std::filesystem::path& module_root, std::string_view id,
                                std::string_view version) {
    contracts::ModuleManifestV1 m;
    m.module_id = id;
    m.version = *contracts::Version::parse(version);
    m.kind = contracts::ModuleKind::worker;
    m.target = "x86_64-unknown-linux-gnu";
    m.requires_.host_api = "^1.0.0";
    m.requires_.worker_protocol = 1;
    m.requires_.import_contract = 1;
    m.entrypoint = "payload/worker";
    m.files.push_back({"payload/worker", 1, std::string(64, 'a'), true});
    m.provenance.sdk = *contracts::Version::parse("1.0.0");
    std::filesystem::create_directories(module_root);
    const std::string bytes = m.to_json_bytes();
    std::ofstream(module_root / "module.json", std::ios::binary) << bytes;
    return bytes;
}

FakeHost::FakeHost(const std::filesystem::path& program, const std::filesystem::path& module_root,
                   std::vector<std::string> extra_args) {
    // Writing to a worker that has already exited must fail with an error that send() can throw,
    // not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    job_id_ = *base::new_uuid_v4();
    nonce_ = *base::new_uuid_v4();
    int in[2], out[2];
    // Close-on-exec keeps the pipes' original descriptors out of the worker; the dup2 actions
    // below give it copies as 0 and 1, which stay open across the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{program.string(),    "--job", job_id_,
                                  "--nonce",           nonce_,  "--module-root",
                                  module_root.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // These pointers refer to the strings inside `args`, so every argument must be in place before
    // this loop and `args` must outlive the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("spawn");
    // The worker's ends are closed here as well: while this process held the write end of its
    // output, reading would never reach end of file after the worker exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_worker_ = in[1];
    from_worker_ = out[0];
    reader_.emplace(from_worker_);
    writer_.emplace(job_id_, to_worker_);
}

// Ends a worker the test left running and reaps it, so no zombie remains. After wait_exit() both
// pid_ and to_worker_ are -1, and those steps are skipped.
FakeHost::~FakeHost() {
    if (to_worker_ >= 0) ::close(to_worker_);
    if (from_worker_ >= 0) ::close(from_worker_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

contracts::wire::WireEnvelopeV1 FakeHost::next() {
    for (;;) {
        auto envelope = worker::read_worker_frame(*reader_);
        // A read has three outcomes: an error, an empty result when the output has ended, or a
        // frame. The first two throw, so callers always receive a message.
        if (!envelope) throw std::runtime_error(envelope.error().to_text());
        if (!*envelope) throw std::runtime_error("the worker closed its output");
        auto seq = contracts::wire::check_worker_envelope(**envelope, job_id_, previous_);
        if (!seq) throw std::runtime_error(seq.error().to_text());
        // Stored before the heartbeat test, because skipped heartbeats count too: the next frame
        // is checked against the last one read, whatever its type.
        previous_ = *seq;
        if ((*envelope)->type != "heartbeat") return std::move(**envelope);
    }
}

void FakeHost::send(std::string_view type, const nlohmann::json& body) {
    auto sent = writer_->write(type, body);
    if (!sent) throw std::runtime_error(sent.error().to_text());
}

contracts::wire::WireEnvelopeV1 FakeHost::serve(const std::filesystem::path& outbox,
                                                model::ImportSink& sink,
                                                std::optional<std::size_t> cancel_after) {
    std::size_t served = 0;
    std::uint64_t ordinal = 0;
    // Never cancelled: a cancel in this loop is a message to the worker, while the batches it has
    // announced are still read in full.
    const model::CancelToken cancel;
    for (;;) {
        auto message = next();
        if (message.type != "artifact") return message;
        auto ref = contracts::wire::OutboxRefV1::from_json_value(message.body);
        if (!ref) throw std::runtime_error("artifact body");
        // Ordinals must run "1", "2", "3" without gaps; a repeated or skipped one throws before
        // its batch is read.
        if (ref->type != "records" || ref->ordinal != std::to_string(++ordinal)) {
            throw std::runtime_error("artifact out of order or not a batch");
        }
        auto read = worker::import_record_batch(outbox, *ref, sink, cancel);
        if (!read) throw std::runtime_error(read.error().to_text());
        // With cancel_after = 2, batches 1 and 2 are acknowledged and "cancel" follows the second
        // ack. A third batch already on its way still reaches the sink but gets no ack, since a
        // write to an exited worker would throw.
        if (cancel_after && served >= *cancel_after) continue;  // the worker may be gone
        send("ack", ref->ordinal);
        if (cancel_after && ++served == *cancel_after) send("cancel", nullptr);
    }
}

contracts::wire::WireEnvelopeV1 FakeHost::run(const nlohmann::json& start,
                                              const std::filesystem::path& outbox,
                                              model::ImportSink& sink) {
    const auto hello = next();
    if (hello.type != "hello") {
        throw std::runtime_error("the worker's first message is \"" + hello.type +
                                 "\", not the hello");
    }
    send("start", start);
    return serve(outbox, sink);
}

std::size_t FakeHost::leftover_files(const std::filesystem::path& outbox) const {
    // Counts direct children of the folder, subfolders included; a missing folder throws.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(outbox))
        ++n;
    return n;
}

int FakeHost::wait_exit() {
    // Input is closed before waiting, so a worker still reading it sees end of file instead of
    // blocking while this call waits for it. The result is the exit code, for example 2 for
    // rejected arguments, or -1 if a signal ended the worker.
    int status = 0;
    ::close(to_worker_);
    to_worker_ = -1;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

nlohmann::json import_start_body(const std::filesystem::path& main,
                                 const std::vector<std::filesystem::path>& attachments,
                                 const std::filesystem::path& job_root,
                                 std::optional<std::string> encoding,
                                 std::optional<std::string> archive_member) {
    contracts::wire::ImportStartBody body;
    body.main = contracts::wire::NativePathV1::from_path(main);
    for (const auto& a : attachments)
        body.attachments.push_back(contracts::wire::NativePathV1::from_path(a));
    body.job_root = contracts::wire::NativePathV1::from_path(job_root);
    // The scratch folder is a sibling of the job root: /t/job/outbox gives /t/job/scratch. It is
    // only named here, not created.
    body.scratch_dir = contracts::wire::NativePathV1::from_path(job_root.parent_path() / "scratch");
    if (encoding) body.options.encoding = contracts::wire::EncodingChoice::with_label(*encoding);
    body.archive_member = std::move(archive_member);
    return body.to_json_value();
}

}  // namespace wordmere::worker_kit::testing
