#pragma once

// The body of thread "wordmere-typos": keeps the typo index in step with the ready dictionaries,
// then sleeps until woken or until the wait runs out; skips its pass while writes are stopped.

#include "state.hpp"

namespace wordmere::library::detail {

void run_typo_worker(std::shared_ptr<LibraryState> state, base::Receiver<TypoWake> wake,
                     CancelToken stop);

}  // namespace wordmere::library::detail
