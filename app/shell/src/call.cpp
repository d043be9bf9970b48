/*
 * Lets a command be answered at most once: each answering method moves the sink out before using
 * it, so a later answer does nothing, and a reply destroyed or overwritten while it holds a sink
 * sends a refusal.
 */
#include "wordmere/shell/call.hpp"

namespace wordmere::shell {

Reply& Reply::operator=(Reply&& other) noexcept {
    // Without this test, self-assignment would refuse its own pending call.
    if (this != &other) {
        if (sink_) sink_->refusal("the command ended without an answer");
        sink_ = std::move(other.sink_);
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) sink_->refusal("the command ended without an answer");
}

void Reply::resolve(std::string json) {
    if (auto sink = std::move(sink_)) sink->value(std::move(json));
}

void Reply::reject(std::string error_json) {
    if (auto sink = std::move(sink_)) sink->error(std::move(error_json));
}

void Reply::refuse(std::string text) {
    if (auto sink = std::move(sink_)) sink->refusal(std::move(text));
}

}  // namespace wordmere::shell
