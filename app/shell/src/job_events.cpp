// The start-up thread's last task: job progress to the web views.
#include <chrono>

#include "wordmere/json/codec.hpp"
#include "wordmere/shell/startup.hpp"

namespace wordmere::shell {

namespace {
// Bounds how long the thread takes to notice the shutdown flag.
constexpr std::chrono::milliseconds kEventWait{100};
}  // namespace

void forward_job_events(ShellHost& app, base::Receiver<records::JobSnapshot>& events,
                        const std::atomic<bool>& shutdown_flag) {
    while (!shutdown_flag.load()) {
        auto next = events.recv_for(kEventWait);
        if (next) {
            app.emit("job_event", json::to_text(records::JobEvent::from_snapshot(*next)));
            continue;
        }
        if (next.error() == base::RecvError::closed) return;
    }
}

}  // namespace wordmere::shell
