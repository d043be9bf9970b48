/*
 * Checks how AppError values are built, how errno values map to its codes, and that
 * check_api_version accepts 1 but neither of its neighbours. Codes and Russian messages are
 * compared as exact text, so a change of wording has to be made here as well.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "wordmere/model/error.hpp"

namespace wordmere::model {
namespace {

TEST(AppError, MakeLeavesOptionalMembersEmpty) {
    const auto e = AppError::make("cancelled", "Операция отменена");
    EXPECT_FALSE(e.retryable);
    EXPECT_FALSE(e.job_id.has_value());
    EXPECT_TRUE(e.details.is_null());
    EXPECT_EQ(e.to_text(), "cancelled: Операция отменена");
}

TEST(AppError, IoErrorsMapByKind) {
    // Errors without a code of their own, such as EEXIST and EINTR, fall back to io_error; the
    // message is the same for every case.
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "file_not_found"}, {EACCES, "permission_denied"}, {EPERM, "permission_denied"},
        {ENOSPC, "disk_full"},      {EDQUOT, "disk_full"},         {EEXIST, "io_error"},
        {EINTR, "io_error"},        {EIO, "io_error"},
    };
    for (const auto& [err, code] : cases) {
        const auto e = AppError::from_io_error(std::error_code(err, std::generic_category()));
        EXPECT_EQ(e.code, code) << err;
        EXPECT_EQ(e.message, "Не удалось прочитать или записать локальные данные");
    }
}

TEST(AppError, ApiVersionOnlyOne) {
    EXPECT_TRUE(check_api_version(1).has_value());
    for (std::uint32_t v : {0u, 2u}) {
        const auto r = check_api_version(v);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, "unsupported_api_version");
        EXPECT_EQ(r.error().message, "Версия API не поддерживается");
    }
}

}  // namespace
}  // namespace wordmere::model
