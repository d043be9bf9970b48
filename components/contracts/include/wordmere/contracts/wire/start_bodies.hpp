#pragma once

// The bodies the Core sends a worker to start a job (import, archive inspection, export), and the
// command line a worker process is started with.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"

namespace wordmere::contracts::wire {

// How the importer finds the sources' text encoding: automatically, or the label the user chose
// (passed on as chosen; the importer decides what it accepts).
struct EncodingChoice {
    std::optional<std::string> manual;  // none: "auto"

    static EncodingChoice automatic() { return {}; }
    static EncodingChoice with_label(std::string label) { return {std::move(label)}; }
    friend bool operator==(const EncodingChoice&, const EncodingChoice&) = default;
};

namespace detail {
struct EncodingAuto {};
struct EncodingManual {
    std::string label;
};
using EncodingForm = std::variant<EncodingAuto, EncodingManual>;
inline auto describe(json::of<EncodingForm>) {
    return json::external<EncodingForm>("EncodingChoice", json::unit<EncodingAuto>("auto"),
                                        json::newtype("manual", &EncodingManual::label));
}
}  // namespace detail

}  // namespace wordmere::contracts::wire

namespace wordmere::json {

// "auto" (or {"auto": null}), or {"manual": label}: the start body sends it, stored jobs and
// import requests carry it.
template <>
struct Codec<contracts::wire::EncodingChoice> {
    template <typename R>
    static bool read(R& r, contracts::wire::EncodingChoice& out) {
        contracts::wire::detail::EncodingForm form;
        if (!json::read(r, form)) return false;
        out.manual.reset();
        if (auto* m = std::get_if<contracts::wire::detail::EncodingManual>(&form)) {
            out.manual = std::move(m->label);
        }
        return true;
    }
    static void write(Writer& w, const contracts::wire::EncodingChoice& v) {
        Codec<contracts::wire::detail::EncodingForm>::write(w, form(v));
    }
    static Value to_value(const contracts::wire::EncodingChoice& v) {
        return json::to_value(form(v));
    }

  private:
    static contracts::wire::detail::EncodingForm form(const contracts::wire::EncodingChoice& v) {
        if (v.manual) return contracts::wire::detail::EncodingManual{*v.manual};
        return contracts::wire::detail::EncodingAuto{};
    }
};

}  // namespace wordmere::json

namespace wordmere::contracts::wire {

struct ImportOptions {
    EncodingChoice encoding;
    friend bool operator==(const ImportOptions&, const ImportOptions&) = default;
    friend auto describe(json::of<ImportOptions>) {
        return json::record("ImportOptions", json::required("encoding", &ImportOptions::encoding));
    }
};

// The body of "start" and "inspect_archive".
struct ImportStartBody {
    NativePathV1 main;
    std::vector<NativePathV1> attachments;
    NativePathV1 job_root;
    NativePathV1 scratch_dir;
    ImportOptions options;
    std::optional<std::string> archive_member;

    // An object whose members come out in key order on the wire; `archive_member` only when
    // present.
    nlohmann::json to_json_value() const;
    friend bool operator==(const ImportStartBody&, const ImportStartBody&) = default;
};

// The body of "start_export".
struct ExportStartBody {
    NativePathV1 package;
    std::string dictionary_id;
    std::string dictionary_version;
    std::string content_sha256;
    NativePathV1 output;

    nlohmann::json to_json_value() const;
    friend bool operator==(const ExportStartBody&, const ExportStartBody&) = default;
};

nlohmann::json to_json_value(const NativePathV1& path);

// The program and arguments of one worker process, started without a shell.
struct WorkerCommand {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program itself

    // argv for posix_spawn: the program, then the arguments.
    std::vector<std::string> argv() const;
};

WorkerCommand new_worker_command(const std::filesystem::path& entrypoint);
// Appends --job, the job id, --nonce, the nonce, --module-root; the caller appends the module
// folder next (and "--operation", "inspect_archive" for an inspection run).
void push_worker_identity_args(WorkerCommand& command, std::string_view job_id,
                               std::string_view nonce);

}  // namespace wordmere::contracts::wire
