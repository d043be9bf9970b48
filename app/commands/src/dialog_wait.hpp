#pragma once

// Waiting for a native dialog's answer from a command's body. The dialog runs on the toolkit's
// thread; the body waits for its one callback.

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "wordmere/model/error.hpp"
#include "wordmere/sources/dialogs.hpp"

namespace wordmere::commands::detail {

// The picked paths, nothing on cancel; "internal_error" without a host, or when the host drops
// the dialog without answering.
inline model::Result<std::optional<std::vector<std::filesystem::path>>> wait_for_files(
    sources::DialogHost* host, const sources::NativeDialog& dialog) {
    if (host == nullptr) return std::unexpected(model::AppError::internal_error());
    auto answer = std::make_shared<std::promise<sources::DialogAnswer>>();
    auto future = answer->get_future();
    dialog.choose_files(*host, [answer](sources::DialogAnswer picked) mutable {
        answer->set_value(std::move(picked));
    });
    answer.reset();  // only the callback keeps the promise now
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(model::AppError::internal_error());
    }
}

inline model::Result<std::optional<std::filesystem::path>> wait_for_folder(
    sources::DialogHost* host, const sources::NativeDialog& dialog) {
    if (host == nullptr) return std::unexpected(model::AppError::internal_error());
    auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto future = answer->get_future();
    dialog.choose_folder(*host, [answer](std::optional<std::filesystem::path> picked) mutable {
        answer->set_value(std::move(picked));
    });
    answer.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(model::AppError::internal_error());
    }
}

}  // namespace wordmere::commands::detail
