#include "wordmere/base/thread.hpp"

#include <memory>
#include <new>

namespace wordmere::base::detail {

namespace {

using Body = std::move_only_function<void()>;

void* run_body(void* arg) {
    const std::unique_ptr<Body> body(static_cast<Body*>(arg));
    try {
        (*body)();
    } catch (...) {
        // A body that wants its failure seen reports it itself (a Task does).
    }
    return nullptr;
}

}  // namespace

std::expected<NativeThread, TaskError> NativeThread::start(const ThreadName& name,
                                                           ThreadOptions options, Body body) {
    std::unique_ptr<Body> owned;
    try {
        owned = std::make_unique<Body>(std::move(body));
    } catch (const std::bad_alloc&) {
        return std::unexpected(TaskError::no_thread);
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::unexpected(TaskError::no_thread);
    int rc = 0;
    if (options.stack_bytes != 0) rc = pthread_attr_setstacksize(&attr, options.stack_bytes);
    NativeThread thread;
    if (rc == 0) rc = pthread_create(&thread.handle_, &attr, run_body, owned.get());
    pthread_attr_destroy(&attr);
    // EAGAIN (no memory for a stack, a process or thread limit), EINVAL (a stack size the system
    // refuses), EPERM: no thread, and the body is destroyed here with `owned`.
    if (rc != 0) return std::unexpected(TaskError::no_thread);
    (void)owned.release();  // the thread's now
    thread.joinable_ = true;
    // Named from here, so the name is there before anyone can look; a failure only loses it.
    pthread_setname_np(thread.handle_, name.c_str());
    return thread;
}

void NativeThread::join() {
    if (!std::exchange(joinable_, false)) return;
    pthread_join(handle_, nullptr);
}

void NativeThread::detach() {
    if (!std::exchange(joinable_, false)) return;
    pthread_detach(handle_);
}

}  // namespace wordmere::base::detail
