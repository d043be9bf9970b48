/*
 * Builds errors with a code, a message and optional JSON details, and carries out cancellation. A
 * system error passes from from_io_error to from_errno, which picks the code by errno value. A
 * cancel token and its listeners share one state, whose lock guards both the change of the flag
 * and the listener list. Callbacks run outside that lock.
 */
#include <cerrno>

#include <nlohmann/json.hpp>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::model {

ErrorDetails::ErrorDetails() noexcept = default;

ErrorDetails::ErrorDetails(nlohmann::json value) {
    // A JSON null is stored as an empty pointer, so null details and no details are the same
    // state.
    if (!value.is_null()) value_ = std::make_unique<nlohmann::json>(std::move(value));
}

ErrorDetails::ErrorDetails(const ErrorDetails& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}

ErrorDetails::ErrorDetails(ErrorDetails&& other) noexcept = default;

ErrorDetails& ErrorDetails::operator=(const ErrorDetails& other) {
    // The copy is made in full before the move, so a failed allocation leaves this object as it
    // was.
    if (this != &other) *this = ErrorDetails(other);
    return *this;
}

ErrorDetails& ErrorDetails::operator=(ErrorDetails&& other) noexcept = default;

ErrorDetails::~ErrorDetails() = default;

const nlohmann::json& ErrorDetails::value() const noexcept {
    // Empty details read as this shared null, so the returned reference stays valid and two empty
    // details compare equal.
    static const nlohmann::json null_value;
    return value_ ? *value_ : null_value;
}

bool operator==(const ErrorDetails& a, const ErrorDetails& b) {
    return a.value() == b.value();
}

AppError AppError::make(std::string_view code, std::string_view message) {
    AppError e;
    e.code = code;
    e.message = message;
    return e;
}

AppError AppError::from_errno(int error_number) {
    switch (error_number) {
        case ENOENT:
        case ENOTDIR:
            return make(code::file_not_found, message::local_data_failed);
        case EACCES:
        case EPERM:
        case EROFS:
            return make(code::permission_denied, message::local_data_failed);
        case ENOSPC:
        case EDQUOT:
            return make(code::disk_full, message::local_data_failed);
        default:
            return make(code::io_error, message::local_data_failed);
    }
}

AppError AppError::from_io_error(std::error_code error) {
    // In these two categories the value is itself an errno number; another category is used only
    // if its default condition maps to a generic one.
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return from_errno(error.value());
    }
    const auto cond = error.default_error_condition();
    if (cond.category() == std::generic_category()) return from_errno(cond.value());
    return make(code::io_error, message::local_data_failed);
}

AppError AppError::invalid_data() {
    return make(code::invalid_data, message::invalid_data);
}

AppError AppError::invalid_data(const json::ReadError& /*cause*/) {
    return invalid_data();
}

AppError AppError::internal_error() {
    return make(code::internal_error, message::background_failed);
}

std::string AppError::to_text() const {
    return code + ": " + message;
}

Result<void> check_api_version(std::uint32_t api_version) {
    if (api_version == 1) return {};
    return fail(code::unsupported_api_version, "Версия API не поддерживается");
}

AppError CancelToken::cancelled_error() {
    return AppError::make(code::cancelled, message::cancelled);
}

Result<void> CancelToken::check() const {
    if (is_cancelled()) return std::unexpected(cancelled_error());
    return {};
}

// The flag is set and the list taken under one lock, so a second call returns early and each
// callback runs once. Running them after the lock is released lets a callback use the token or
// reset a listener without deadlock.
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
        // Checking the flag and adding the listener under one lock leaves no gap in which a cancel
        // could miss it. If the token is already cancelled, the callback runs at once on the
        // calling thread and the returned Listener is empty.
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
        // Id 0 marks a Listener with nothing registered, so a later reset of the moved-from one
        // does nothing.
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CancelToken::Listener::reset() {
    if (id_ == 0) return;
    // The lock yields null once the shared state is gone; then there is no list to clean.
    if (auto shared = shared_.lock()) {
        std::lock_guard guard(shared->lock);
        std::erase_if(shared->listeners, [id = id_](const auto& l) { return l.first == id; });
    }
    shared_.reset();
    id_ = 0;
}

}  // namespace wordmere::model
