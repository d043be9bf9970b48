#pragma once

#include <expected>
#include <string>

#include "wordmere/model/error.hpp"

namespace wordmere::shell {

// What a command body answers: its `data`, already written as JSON text, and the service time it
// measured. `complete` marks a text that is the whole answer envelope already (module_call passes
// the called method's own answer on).
struct Answer {
    std::string data = "null";
    double t_service_ms = 0;
    bool complete = false;
};

// The answer writers the wrappers use, in one place so that the command records' own envelope
// and error writers replace them without touching a wrapper. A failure is the writer's message.
//
// {"api_version":1,"data":…,"t_service_ms":…}
std::expected<std::string, std::string> write_api_response(const Answer& answer);
// {"code":…,"message":…,"retryable":…,"job_id":…,"details":…}
std::expected<std::string, std::string> write_app_error(const model::AppError& error);

}  // namespace wordmere::shell
