#pragma once

// The rewriters behind zuno-records' names. Each record's reader and writer is instantiated in
// one of the rewrite_*.cpp units, a few records each, so that no one unit compiles the record
// engine for every record of the command interface at once.

#include <string>
#include <string_view>

namespace wordmere::zuno_records {

struct Outcome {
    bool ok = true;
    std::string text;
};

inline Outcome failed(std::string text) {
    return Outcome{false, std::move(text)};
}

// The input parsed as a JSON value (a repeated name keeps its last value), then read as T.
template <typename T>
Outcome rewrite_value(std::string_view input);

// The input read as T from the text itself (repeated names fail, positions are kept).
template <typename T>
Outcome rewrite_text(std::string_view input);

// T written as compact JSON text onto `out`.
template <typename T>
void write_data(std::string& out, const T& data);

Outcome rewrite_stored_job(std::string_view input);
Outcome check_panel_state(std::string_view input);

}  // namespace wordmere::zuno_records
