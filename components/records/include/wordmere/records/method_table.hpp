#pragma once

// The table of the module API's methods, which a module panel reaches only through
// `module_call`: per method its request and answer, where it checks the interface version,
// whether it measures its service time and which limits and road apply to it.

#include <span>
#include <string_view>

#include "wordmere/records/call_data.hpp"

namespace wordmere::records {

struct MethodEntry {
    std::string_view name;
    RequestKind request;
    std::string_view request_type;
    AnswerKind answer;
    std::string_view answer_type;
    VersionCheck version;
    bool measured;
    bool size_exempt;     // the only answer not held to the 1 MiB limit
    bool in_module_call;  // carried out by `module_call` itself, never by the dispatcher
    RequestReader read;
    ValueWriter write;
};

std::span<const MethodEntry> module_methods();
const MethodEntry* find_method(std::string_view name);

}  // namespace wordmere::records
