/*
 * Supplies small helpers for the command envelope: a millisecond timer reading and the fixed
 * wording of argument errors. The text helpers nest, as dispatch_command passes the result of
 * missing_key_text as the reason of invalid_args_text.
 */
#include "wordmere/records/envelope.hpp"

namespace wordmere::records {

// Adds whole seconds and the remaining nanoseconds as doubles, then scales: 1.5 s splits into 1
// and 500000000 and gives 1500.0. The start must come from the same steady clock.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
    return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

// For get_job, request and reason "x" this gives: invalid args `request` for command `get_job`: x
std::string invalid_args_text(std::string_view command, std::string_view argument,
                              std::string_view reason) {
    std::string out = "invalid args `";
    out.append(argument).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

std::string missing_key_text(std::string_view command, std::string_view argument) {
    std::string out = "command ";
    out.append(command).append(" missing required key ").append(argument);
    return out;
}

std::string bytes_payload_text(std::string_view command, std::string_view argument) {
    std::string out = "command ";
    out.append(command)
        .append(" expected a value for key ")
        .append(argument)
        .append(" but the IPC call used a bytes payload");
    return out;
}

}  // namespace wordmere::records
