#pragma once

// A test stand-in for the Core's side of one worker run, where a test needs to steer the host's
// half (cancel after some batches, send a wrong start): it starts a worker program on pipes,
// reads and writes frames with the worker runtime's reader and writer, checks every frame with
// the Core's envelope check, sends the start message, reads every announced batch with the
// Core's own batch reader into a sink, acknowledges it, and returns the worker's last message.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/wire/envelope.hpp"
#include "wordmere/model/import_sink.hpp"
#include "wordmere/worker/frames.hpp"

namespace wordmere::worker_kit::testing {

// Everything a run delivered, as the Core's sink would see it.
struct Collected final : model::ImportSink {
    std::vector<model::ImportedEntry> entries;
    std::vector<model::DictionaryMetadata> metadata_records;
    std::vector<std::pair<std::string, std::string>> resources;  // key, bytes
    std::vector<model::ImportDiagnostic> diagnostics;
    std::vector<model::PreparedSource> prepared;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> byte_progress_reports;

    model::Result<void> entry(model::ImportedEntry e) override;
    model::Result<void> byte_progress(std::uint64_t completed, std::uint64_t total) override;
    model::Result<void> metadata(model::DictionaryMetadata m) override;
    model::Result<void> resource(std::string key, std::filesystem::path file) override;
    model::Result<void> diagnostic(model::ImportDiagnostic d) override;
    model::Result<void> prepared_sources(std::vector<model::PreparedSource> s) override;

    // The keys of the resources delivered, in their order.
    std::vector<std::string> resource_keys() const;
};

// A module folder holding a module.json for the given id and version.
std::string write_test_manifest(const std::filesystem::path& module_root, std::string_view id,
                                std::string_view version);

class FakeHost {
  public:
    FakeHost(const std::filesystem::path& program, const std::filesystem::path& module_root,
             std::vector<std::string> extra_args = {});
    ~FakeHost();

    const std::string& job_id() const { return job_id_; }
    const std::string& nonce() const { return nonce_; }

    // The worker's first message that is not a heartbeat.
    contracts::wire::WireEnvelopeV1 next();
    void send(std::string_view type, const nlohmann::json& body);
    // After the hello: serves artifacts until "complete" or "error", which is returned.
    // `cancel_after` artifacts are acknowledged, then "cancel" is sent.
    contracts::wire::WireEnvelopeV1 serve(const std::filesystem::path& outbox,
                                          model::ImportSink& sink,
                                          std::optional<std::size_t> cancel_after = {});
    // A whole run as the Core drives it: the hello (any other first message throws), then `start`
    // as the start body and every batch served into `sink`; the worker's last message.
    contracts::wire::WireEnvelopeV1 run(const nlohmann::json& start,
                                        const std::filesystem::path& outbox,
                                        model::ImportSink& sink);
    // Artifact files that were still in the outbox when it was served.
    std::size_t leftover_files(const std::filesystem::path& outbox) const;
    int wait_exit();

  private:
    int pid_ = -1;
    int to_worker_ = -1;
    int from_worker_ = -1;
    std::string job_id_;
    std::string nonce_;
    std::optional<worker::FrameReader> reader_;
    std::optional<worker::FrameWriter> writer_;
    std::uint64_t previous_ = 0;
};

// The start body of an import run, as the Core writes it.
nlohmann::json import_start_body(const std::filesystem::path& main,
                                 const std::vector<std::filesystem::path>& attachments,
                                 const std::filesystem::path& job_root,
                                 std::optional<std::string> encoding = {},
                                 std::optional<std::string> archive_member = {});

}  // namespace wordmere::worker_kit::testing
