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
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "file_not_found"},   {EACCES, "permission_denied"},
        {EPERM, "permission_denied"}, {ENOSPC, "disk_full"},
        {EDQUOT, "disk_full"},        {EEXIST, "io_error"},
        {EINTR, "io_error"},          {EIO, "io_error"},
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

namespace wordmere::model {
namespace {

TEST(AppErrorJson, WrittenWithAllFiveMembers) {
    const auto e = AppError::make("cancelled", "Операция отменена");
    EXPECT_EQ(
        e.to_json(),
        R"({"code":"cancelled","message":"Операция отменена","retryable":false,"job_id":null,"details":null})");
    EXPECT_EQ(
        json::to_text(e.to_json_value()),
        R"({"code":"cancelled","details":null,"job_id":null,"message":"Операция отменена","retryable":false})");
    AppError full = AppError::make("x", "y");
    full.retryable = true;
    full.job_id = "job-1";
    full.details = nlohmann::json{{"b", 1}, {"a", {true, nullptr}}};
    EXPECT_EQ(
        full.to_json(),
        R"({"code":"x","message":"y","retryable":true,"job_id":"job-1","details":{"a":[true,null],"b":1}})");
    EXPECT_EQ(*AppError::from_json(full.to_json()), full);
}

TEST(AppErrorJson, Reading) {
    const auto minimal =
        AppError::from_json(R"({"message":"m","retryable":false,"code":"c","x":[1]})");
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(*minimal, AppError::make("c", "m"));
    const auto null_job =
        AppError::from_json(R"({"code":"c","message":"m","retryable":true,"job_id":null})");
    ASSERT_TRUE(null_job.has_value());
    EXPECT_FALSE(null_job->job_id.has_value());
    EXPECT_EQ(null_job->to_json(),
              R"({"code":"c","message":"m","retryable":true,"job_id":null,"details":null})");
    EXPECT_TRUE(AppError::from_json(R"(["c","m",false,null])").has_value());
    EXPECT_TRUE(AppError::from_json(R"(["c","m",false,"j",{"k":1}])").has_value());

    struct Case {
        const char* text;
        const char* message;
    };
    const Case refused[] = {
        {R"({"code":"c","message":"m"})", "missing field `retryable`"},
        {R"({"code":"c","code":"c","message":"m","retryable":false})", "duplicate field `code`"},
        {R"({"code":1,"message":"m","retryable":false})",
         "invalid type: integer `1`, expected a string"},
        {R"({"code":"c","message":"m","retryable":0})",
         "invalid type: integer `0`, expected a boolean"},
        {R"({"code":"c","message":"m","retryable":false,"job_id":5})",
         "invalid type: integer `5`, expected a string"},
        {R"(["c","m",false])", "invalid length 3, expected struct AppError with 5 elements"},
    };
    for (const auto& c : refused) {
        const auto r = AppError::from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(AppError::invalid_data(r.error()), AppError::invalid_data());
    }
    EXPECT_EQ(AppError::invalid_data().to_text(),
              "invalid_data: Некорректные данные пакета или API");
}

}  // namespace
}  // namespace wordmere::model
