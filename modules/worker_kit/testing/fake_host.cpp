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

extern char** environ;

namespace wordmere::worker_kit::testing {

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
    prepared = std::move(s);
    return {};
}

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
    std::signal(SIGPIPE, SIG_IGN);
    job_id_ = *base::new_uuid_v4();
    nonce_ = *base::new_uuid_v4();
    int in[2], out[2];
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
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_worker_ = in[1];
    from_worker_ = out[0];
    writer_.emplace(job_id_, to_worker_);
}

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
        std::size_t lf;
        while ((lf = pending_.find('\n')) == std::string::npos) {
            char buffer[8192];
            const ssize_t n = ::read(from_worker_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the worker closed its output");
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string frame = pending_.substr(0, lf + 1);
        pending_.erase(0, lf + 1);
        auto envelope = contracts::wire::WireEnvelopeV1::from_json_slice(frame);
        if (!envelope) throw std::runtime_error("not an envelope: " + frame);
        auto seq = contracts::wire::check_worker_envelope(*envelope, job_id_, previous_);
        if (!seq) throw std::runtime_error(seq.error().to_text());
        previous_ = *seq;
        if (envelope->type != "heartbeat") return std::move(*envelope);
    }
}

void FakeHost::send(std::string_view type, const nlohmann::json& body) {
    auto sent = writer_->write(type, body);
    if (!sent) throw std::runtime_error(sent.error().to_text());
}

namespace {

// An outbox file, checked against its reference as the Core checks it.
std::string checked_file(const std::filesystem::path& outbox,
                         const contracts::wire::OutboxRefV1& ref) {
    std::ifstream in(outbox / ref.path, std::ios::binary);
    if (!in) throw std::runtime_error("missing outbox file " + ref.path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != ref.bytes || *base::sha256_hex(bytes) != ref.sha256) {
        throw std::runtime_error("outbox file does not match its reference: " + ref.path);
    }
    return bytes;
}

void deliver(const std::filesystem::path& outbox, const contracts::wire::ImportRecordV1& record,
             model::ImportSink& sink) {
    using namespace contracts::wire;
    model::Result<void> done;
    if (const auto* e = std::get_if<EntryRecord>(&record.record)) {
        done = sink.entry(e->entry);
        const auto& p = e->package_progress;
        if (done && p && p->total > 0 && p->completed <= p->total) {
            done = p->unit == PackageProgressUnit::entries
                       ? sink.entry_progress(p->completed, p->total)
                       : sink.byte_progress(p->completed, p->total);
        }
    } else if (const auto* m = std::get_if<model::DictionaryMetadata>(&record.record)) {
        done = sink.metadata(*m);
    } else if (const auto* r = std::get_if<ResourceRecord>(&record.record)) {
        if (r->artifact.type != "resource") throw std::runtime_error("resource of another type");
        checked_file(outbox, r->artifact);
        done = sink.resource(r->key, outbox / r->artifact.path);
    } else if (const auto* d = std::get_if<model::ImportDiagnostic>(&record.record)) {
        done = sink.diagnostic(*d);
    } else if (const auto* ps = std::get_if<PreparedSourcesRecord>(&record.record)) {
        auto decoded = decode_prepared_sources(ps->sources);
        if (!decoded) throw std::runtime_error(decoded.error().to_text());
        done = sink.prepared_sources(std::move(*decoded));
    } else if (const auto* sp = std::get_if<SourceProgressRecord>(&record.record)) {
        done = sink.source_progress(sp->completed, sp->total);
    }
    if (!done) throw std::runtime_error(done.error().to_text());
}

}  // namespace

contracts::wire::WireEnvelopeV1 FakeHost::serve(const std::filesystem::path& outbox,
                                                model::ImportSink& sink,
                                                std::optional<std::size_t> cancel_after) {
    std::size_t served = 0;
    std::uint64_t ordinal = 0;
    for (;;) {
        auto message = next();
        if (message.type != "artifact") return message;
        auto ref = contracts::wire::OutboxRefV1::from_json_value(message.body);
        if (!ref) throw std::runtime_error("artifact body");
        if (ref->type != "records" || ref->ordinal != std::to_string(++ordinal)) {
            throw std::runtime_error("artifact out of order or not a batch");
        }
        const std::string batch = checked_file(outbox, *ref);
        std::size_t lines = 0, start = 0;
        while (start < batch.size()) {
            std::size_t end = batch.find('\n', start);
            if (end == std::string::npos) end = batch.size();
            std::string_view line(batch.data() + start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (++lines > 128) throw std::runtime_error("more than 128 records in a batch");
            auto record = contracts::wire::ImportRecordV1::from_json_str(line);
            if (!record) throw std::runtime_error("not a record: " + std::string(line));
            deliver(outbox, *record, sink);
            start = end + 1;
        }
        if (cancel_after && served >= *cancel_after) continue;  // the worker may be gone
        send("ack", ref->ordinal);
        if (cancel_after && ++served == *cancel_after) send("cancel", nullptr);
    }
}

std::size_t FakeHost::leftover_files(const std::filesystem::path& outbox) const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(outbox))
        ++n;
    return n;
}

int FakeHost::wait_exit() {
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
    body.scratch_dir = contracts::wire::NativePathV1::from_path(job_root.parent_path() / "scratch");
    if (encoding) body.options.encoding = contracts::wire::EncodingChoice::with_label(*encoding);
    body.archive_member = std::move(archive_member);
    return body.to_json_value();
}

}  // namespace wordmere::worker_kit::testing
