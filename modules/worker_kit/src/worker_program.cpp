/*
 * Wraps a worker's work in the steps around it: arguments are parsed into a session over standard
 * input and output, and the body's result becomes the exit code. An import is one such body:
 * handshake, then either the import itself or, for a start of another type, `other`. Both routes
 * end in a complete message, or in a fail message and exit code 1.
 */
#include "wordmere/worker_kit/worker_program.hpp"

#include <csignal>
#include <cstdio>

namespace wordmere::worker_kit {

int run_worker_program(int argc, const char* const* argv,
                       const std::function<int(WorkerSession&)>& body) {
    // A host that went away must surface as a failed write, not kill the worker.
    std::signal(SIGPIPE, SIG_IGN);
    auto args = parse_worker_args(argc, argv);
    if (!args) {
        // No session exists yet, so the error can only go to stderr; exit code 2 sets it apart
        // from an import's 1.
        std::fprintf(stderr, "%s\n", args.error().to_text().c_str());
        return 2;
    }
    WorkerSession session(std::move(*args), 0, 1);
    return body(session);
}

int run_import_program(int argc, const char* const* argv, const ImportRun& run,
                       const OtherStart& other) {
    return run_worker_program(argc, argv, [&](WorkerSession& session) {
        auto start = session.handshake("import_contract");
        if (!start) {
            (void)session.fail(start.error());
            return 1;
        }
        if (start->type != "start") {
            auto answer = other(*start);
            if (!answer) {
                (void)session.fail(answer.error());
                return 1;
            }
            return session.complete(*answer) ? 0 : 1;
        }
        auto counts = run(*start, session);
        // After a cancel, whatever error stopped the run is reported as the host's cancellation.
        if (!counts) {
            (void)session.fail(session.cancelled() ? cancelled_by_host() : counts.error());
            return 1;
        }
        nlohmann::json summary = nlohmann::json::object();
        summary["entries"] = counts->entries;
        summary["resources"] = counts->resources;
        summary["warnings"] = counts->warnings;
        return session.complete(summary) ? 0 : 1;
    });
}

}  // namespace wordmere::worker_kit
