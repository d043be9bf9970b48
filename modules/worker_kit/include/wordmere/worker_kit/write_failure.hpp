#pragma once

// Why a worker's write failed, as the user should read it: a full disk (or a used-up quota) is
// "disk_full", the code the Core gives the same cause, whatever file the worker was writing; any
// other cause keeps the error of the file at hand.

#include "wordmere/model/error.hpp"

namespace wordmere::worker_kit {

// "disk_full" "Недостаточно места на диске" for ENOSPC and EDQUOT, else `otherwise`.
model::AppError write_failure(int error_number, model::AppError otherwise);

}  // namespace wordmere::worker_kit
