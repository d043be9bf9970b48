#pragma once

// Small pieces most storage sources share: a database failure as the AppError returned (a
// package's damaged database as the package's own fault), the stop
// flag and SQLite interruption of work running beside other work, and stored JSON texts.

#include <atomic>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "messages.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::storage::detail {

// A database-layer failure as the AppError a storage operation returns.
inline std::unexpected<AppError> fail_db(DatabaseFailure failure) {
    return std::unexpected(map_database_error(std::move(failure)));
}

// A failure of a dictionary package's own database. SQLite finding the file damaged
// (SQLITE_CORRUPT) or no database at all (SQLITE_NOTADB) is a finding about the package, which
// no later try mends: "invalid_package". Every other failure maps as any database's does, a
// passing one (a busy or failing disk) included.
inline AppError map_package_database_error(DatabaseFailure failure) {
    if (failure.kind == DatabaseFailureKind::sqlite &&
        (failure.primary_code() == SQLITE_CORRUPT || failure.primary_code() == SQLITE_NOTADB)) {
        return AppError::make(model::code::invalid_package, message::damaged_database);
    }
    return map_database_error(std::move(failure));
}
inline std::unexpected<AppError> fail_package_db(DatabaseFailure failure) {
    return std::unexpected(map_package_database_error(std::move(failure)));
}

// A flag that stops work running beside other work, at its next chance.
using StopFlag = std::atomic<bool>;

// SQLite's progress callback for work on a thread of its own: stops the running statement once
// the token is cancelled or the flag is set.
struct Interrupt {
    CancelToken token;
    const StopFlag* stop;
    static int check(void* self) {
        const auto* me = static_cast<const Interrupt*>(self);
        return me->token.is_cancelled() || me->stop->load(std::memory_order_relaxed) ? 1 : 0;
    }
};

// One JSON document, white space around it allowed; anything else is "invalid_data".
Result<nlohmann::json> parse_json_document(std::string_view text);

// Compact JSON, object members in byte order at every level, only the escapes JSON requires;
// text that is not UTF-8 is "invalid_data".
Result<std::string> write_sorted_compact(const nlohmann::json& value);

}  // namespace wordmere::storage::detail
