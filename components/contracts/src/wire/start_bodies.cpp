/*
 * Builds what is needed to start a worker: the JSON bodies of import and export jobs, and the
 * command line. Paths go into the bodies in their native form, so their bytes are kept.
 */
#include "wordmere/contracts/wire/start_bodies.hpp"

namespace wordmere::contracts::wire {

nlohmann::json to_json_value(const NativePathV1& path) {
    return json::to_value(path);
}

nlohmann::json ImportStartBody::to_json_value() const {
    nlohmann::json out = nlohmann::json::object();
    // Unqualified, the name would find this member function and hide the free one, hence wire::.
    out["main"] = wire::to_json_value(main);
    // An explicit array makes an empty list come out as []; a default nlohmann::json would be
    // null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& a : attachments)
        list.push_back(wire::to_json_value(a));
    out["attachments"] = std::move(list);
    out["job_root"] = wire::to_json_value(job_root);
    out["scratch_dir"] = wire::to_json_value(scratch_dir);
    out["options"] = json::to_value(options);
    // The member is left out when there is no value, not written as null.
    if (archive_member) out["archive_member"] = *archive_member;
    return out;
}

nlohmann::json ExportStartBody::to_json_value() const {
    nlohmann::json out = nlohmann::json::object();
    out["package"] = wire::to_json_value(package);
    out["dictionary_id"] = dictionary_id;
    out["dictionary_version"] = dictionary_version;
    out["content_sha256"] = content_sha256;
    out["output"] = wire::to_json_value(output);
    return out;
}

std::vector<std::string> WorkerCommand::argv() const {
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    // The program comes first, as argv[0] by convention.
    out.push_back(program.string());
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

WorkerCommand new_worker_command(const std::filesystem::path& entrypoint) {
    return WorkerCommand{entrypoint, {}};
}

void push_worker_identity_args(WorkerCommand& command, std::string_view job_id,
                               std::string_view nonce) {
    command.args.emplace_back("--job");
    command.args.emplace_back(job_id);
    command.args.emplace_back("--nonce");
    command.args.emplace_back(nonce);
    // The order matters: the list ends with this name, so the next argument pushed is the one that
    // follows it.
    command.args.emplace_back("--module-root");
}

}  // namespace wordmere::contracts::wire
