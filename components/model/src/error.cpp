#include <cerrno>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::model {

namespace {
constexpr const char* kIoMessage = "Не удалось прочитать или записать локальные данные";
}

AppError AppError::make(std::string code, std::string message) {
    AppError e;
    e.code = std::move(code);
    e.message = std::move(message);
    return e;
}

AppError AppError::from_errno(int error_number) {
    switch (error_number) {
        case ENOENT:
        case ENOTDIR:
            return make("file_not_found", kIoMessage);
        case EACCES:
        case EPERM:
        case EROFS:
            return make("permission_denied", kIoMessage);
        case ENOSPC:
        case EDQUOT:
            return make("disk_full", kIoMessage);
        default:
            return make("io_error", kIoMessage);
    }
}

AppError AppError::from_io_error(std::error_code error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return from_errno(error.value());
    }
    const auto cond = error.default_error_condition();
    if (cond.category() == std::generic_category()) return from_errno(cond.value());
    return make("io_error", kIoMessage);
}

AppError AppError::invalid_data() {
    return make("invalid_data", "Некорректные данные пакета или API");
}

AppError AppError::invalid_data(const json::ReadError& /*cause*/) {
    return invalid_data();
}

std::string AppError::to_text() const {
    return code + ": " + message;
}

Result<void> check_api_version(std::uint32_t api_version) {
    if (api_version == 1) return {};
    return fail("unsupported_api_version", "Версия API не поддерживается");
}

AppError CancelToken::cancelled_error() {
    return AppError::make("cancelled", "Операция отменена");
}

Result<void> CancelToken::check() const {
    if (is_cancelled()) return std::unexpected(cancelled_error());
    return {};
}

void CancelToken::cancel() const {
    decltype(Shared::listeners) listeners;
    {
        std::lock_guard guard(state_->lock);
        if (state_->cancelled.load(std::memory_order_relaxed)) return;
        state_->cancelled.store(true, std::memory_order_release);
        listeners.swap(state_->listeners);
    }
    for (auto& [id, callback] : listeners)
        (*callback)();
}

CancelToken::Listener CancelToken::on_cancel(std::function<void()> callback) const {
    {
        std::lock_guard guard(state_->lock);
        if (!state_->cancelled.load(std::memory_order_relaxed)) {
            const auto id = state_->next_id++;
            state_->listeners.emplace_back(
                id, std::make_shared<std::function<void()>>(std::move(callback)));
            return Listener(state_, id);
        }
    }
    callback();
    return {};
}

CancelToken::Listener& CancelToken::Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        reset();
        shared_ = std::move(other.shared_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CancelToken::Listener::reset() {
    if (id_ == 0) return;
    if (auto shared = shared_.lock()) {
        std::lock_guard guard(shared->lock);
        std::erase_if(shared->listeners, [id = id_](const auto& l) { return l.first == id; });
    }
    shared_.reset();
    id_ = 0;
}

}  // namespace wordmere::model
