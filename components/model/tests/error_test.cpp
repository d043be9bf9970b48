#include <cerrno>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wordmere/model/error.hpp"
#include "wordmere/model/error_json.hpp"

namespace wordmere::model {
namespace {

TEST(AppError, MakeLeavesOptionalMembersEmpty) {
    const auto e = AppError::make(code::cancelled, message::cancelled);
    EXPECT_FALSE(e.retryable);
    EXPECT_FALSE(e.job_id.has_value());
    EXPECT_TRUE(e.details.is_null());
    EXPECT_EQ(e.to_text(), "cancelled: Операция отменена");
}

TEST(AppError, IoErrorsMapByKind) {
    const std::pair<int, std::string_view> cases[] = {
        {ENOENT, code::file_not_found},   {EACCES, code::permission_denied},
        {EPERM, code::permission_denied}, {ENOSPC, code::disk_full},
        {EDQUOT, code::disk_full},        {EEXIST, code::io_error},
        {EINTR, code::io_error},          {EIO, code::io_error},
    };
    for (const auto& [err, expected] : cases) {
        const auto e = AppError::from_io_error(std::error_code(err, std::generic_category()));
        EXPECT_EQ(e.code, expected) << err;
        EXPECT_EQ(e.message, "Не удалось прочитать или записать локальные данные");
    }
}

TEST(AppError, InternalErrorIsTheBackgroundFailure) {
    EXPECT_EQ(AppError::internal_error().to_text(),
              "internal_error: Фоновая операция завершилась с ошибкой");
}

TEST(AppError, DetailsNullIsNone) {
    AppError e = AppError::make(code::io_error, message::local_data_failed);
    e.details = nlohmann::json(nullptr);
    EXPECT_TRUE(e.details.is_null());
    EXPECT_TRUE(e.details.value().is_null());
    e.details = nlohmann::json{{"k", 1}};
    const AppError copy = e;
    e.details = {};
    EXPECT_EQ(copy.details.value(), nlohmann::json({{"k", 1}}));
    EXPECT_NE(copy, e);
}

TEST(AppError, ApiVersionOnlyOne) {
    EXPECT_TRUE(check_api_version(1).has_value());
    for (std::uint32_t v : {0u, 2u}) {
        const auto r = check_api_version(v);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, code::unsupported_api_version);
        EXPECT_EQ(r.error().message, "Версия API не поддерживается");
    }
}

}  // namespace
}  // namespace wordmere::model

namespace wordmere::model {
namespace {

TEST(AppErrorJson, WrittenWithAllFiveMembers) {
    const auto e = AppError::make(code::cancelled, message::cancelled);
    EXPECT_EQ(
        app_error_to_json(e),
        R"({"code":"cancelled","message":"Операция отменена","retryable":false,"job_id":null,"details":null})");
    EXPECT_EQ(
        json::to_text(app_error_to_json_value(e)),
        R"({"code":"cancelled","details":null,"job_id":null,"message":"Операция отменена","retryable":false})");
    AppError full = AppError::make("x", "y");
    full.retryable = true;
    full.job_id = "job-1";
    full.details = json::Value{{"b", 1}, {"a", {true, nullptr}}};
    EXPECT_EQ(
        app_error_to_json(full),
        R"({"code":"x","message":"y","retryable":true,"job_id":"job-1","details":{"a":[true,null],"b":1}})");
    EXPECT_EQ(*app_error_from_json(app_error_to_json(full)), full);
}

TEST(AppErrorJson, Reading) {
    const auto minimal =
        app_error_from_json(R"({"message":"m","retryable":false,"code":"c","x":[1]})");
    ASSERT_TRUE(minimal.has_value());
    EXPECT_EQ(*minimal, AppError::make("c", "m"));
    const auto null_job =
        app_error_from_json(R"({"code":"c","message":"m","retryable":true,"job_id":null})");
    ASSERT_TRUE(null_job.has_value());
    EXPECT_FALSE(null_job->job_id.has_value());
    EXPECT_EQ(app_error_to_json(*null_job),
              R"({"code":"c","message":"m","retryable":true,"job_id":null,"details":null})");
    EXPECT_TRUE(app_error_from_json(R"(["c","m",false,null])").has_value());
    EXPECT_TRUE(app_error_from_json(R"(["c","m",false,"j",{"k":1}])").has_value());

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
        const auto r = app_error_from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(AppError::invalid_data(r.error()), AppError::invalid_data());
    }
    EXPECT_EQ(AppError::invalid_data().to_text(),
              "invalid_data: Некорректные данные пакета или API");
}

}  // namespace
}  // namespace wordmere::model
