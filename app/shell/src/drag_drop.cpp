/*
 * Turns drag-and-drop signals into JSON payloads and remembers the paths last dropped.
 * DragDropTranslator is a small state machine: the first motion asks for the paths, their arrival
 * gives "enter", further motions give "over", and after a drop the next arrival gives "drop". That
 * last step also records the paths in a LastDrop, if one is set, where take can claim them once.
 */
#include "wordmere/shell/drag_drop.hpp"

#include <algorithm>

#include "wordmere/base/percent.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/shell/serve.hpp"

namespace wordmere::shell {

namespace {

std::string paths_json(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ',';
        json::write_string(out, paths[i]);
    }
    return out + "]";
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view scheme = "file://";
        if (!line.starts_with(scheme)) continue;
        line.remove_prefix(scheme.size());
        // Removes 9 characters, the host without its slash, so "localhost/tmp/a" becomes "/tmp/a".
        if (line.starts_with("localhost/")) line.remove_prefix(9);
        if (!line.starts_with('/')) continue;  // another host's file
        // Cut before decoding, so that an encoded %3F or %23 stays part of the file name.
        const auto cut = line.find_first_of("?#");
        auto path = base::percent_decode_lenient(line.substr(0, cut));
        // Decoding can produce a NUL from %00 or bytes that are not UTF-8; such a path is skipped
        // and the rest of the list is still read.
        if (path.find('\0') != std::string::npos || !base::is_valid_utf8(path)) continue;
        paths.push_back(std::move(path));
    }
    return paths;
}

void LastDrop::record(std::vector<std::string> paths) {
    std::lock_guard guard(lock_);
    paths_ = std::move(paths);
}

// Succeeds only if every given path was in the last drop. Success uses up the whole drop, even for
// a subset: after dropping a and b, taking a leaves nothing for b. A failed attempt leaves the
// record in place.
bool LastDrop::take(const std::vector<std::string>& paths) {
    std::lock_guard guard(lock_);
    if (!paths_ || paths.empty()) return false;
    for (const auto& path : paths)
        if (std::ranges::find(*paths_, path) == paths_->end()) return false;
    paths_.reset();
    return true;
}

std::string DragDropTranslator::position() const {
    return "{\"x\":" + std::to_string(x_ * scale_) + ",\"y\":" + std::to_string(y_ * scale_) + "}";
}

DragDropTranslator::Motion DragDropTranslator::motion(int x, int y) {
    x_ = x;
    y_ = y;
    Motion m;
    switch (state_) {
        case State::idle:
            state_ = State::waiting;
            m.request_paths = true;
            break;
        case State::entered:
            m.payload = "{\"type\":\"over\",\"position\":" + position() + "}";
            break;
        // The paths are already awaited, so only the position is updated; the next payload will
        // carry it.
        case State::waiting:
        case State::dropping:
            break;
    }
    return m;
}

std::optional<std::string> DragDropTranslator::paths_received(
    const std::vector<std::string>& paths) {
    if (state_ == State::waiting) {
        state_ = State::entered;
        return "{\"type\":\"enter\",\"paths\":" + paths_json(paths) +
               ",\"position\":" + position() + "}";
    }
    if (state_ == State::dropping) {
        state_ = State::idle;
        // Recorded before the payload is returned, so whoever acts on the drop event already finds
        // the paths.
        if (record_) record_->record(paths);
        return "{\"type\":\"drop\",\"paths\":" + paths_json(paths) + ",\"position\":" + position() +
               "}";
    }
    return std::nullopt;
}

void DragDropTranslator::drop(int x, int y) {
    x_ = x;
    y_ = y;
    state_ = State::dropping;
}

std::optional<std::string> DragDropTranslator::leave() {
    const bool entered = state_ == State::entered;
    // A leave that comes between the drop and its paths must not reset the state, or the drop
    // payload would be lost.
    if (state_ == State::dropping) return std::nullopt;
    state_ = State::idle;
    // While still waiting, no "enter" was produced, so there is no "leave" to report; paths
    // arriving later in the idle state are ignored.
    if (!entered) return std::nullopt;
    return std::string("{\"type\":\"leave\"}");
}

std::string focus_payload(bool focused) {
    return focused ? "{\"focused\":true}" : "{\"focused\":false}";
}

}  // namespace wordmere::shell
