/*
 * Maps the errno of a failed write to an error: a full disk or spent quota becomes disk_full,
 * anything else yields `otherwise` unchanged.
 */
#include "wordmere/worker_kit/write_failure.hpp"

#include <cerrno>

#include "wordmere/model/error_codes.hpp"

namespace wordmere::worker_kit {

model::AppError write_failure(int error_number, model::AppError otherwise) {
    if (error_number == ENOSPC || error_number == EDQUOT) {
        return model::AppError::make(model::code::disk_full, "Недостаточно места на диске");
    }
    return otherwise;
}

}  // namespace wordmere::worker_kit
