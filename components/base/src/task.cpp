/*
 * Gives each task error a fixed English phrase; the views refer to string literals and so never
 * dangle.
 */
#include "wordmere/base/task.hpp"

namespace wordmere::base {

std::string_view describe(TaskError error) {
    switch (error) {
        case TaskError::no_thread:
            return "no thread available";
        case TaskError::failed:
            return "the background task failed";
        case TaskError::abandoned:
            return "the background task was dropped before it ran";
    }
    // Reached only by a value outside the enumerators above.
    return "the background task failed";
}

}  // namespace wordmere::base
