#include "wordmere/modules/host_checks.hpp"

#include <gtest/gtest.h>

#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using storage::testing::TempFolder;

TEST(HostChecks, ModuleFilesAreReadWithinTheirLimit) {
    TempFolder dir;
    storage::testing::write_file(dir / "module.sig", std::string(4096, 's'));
    EXPECT_EQ(read_module_file_limited(dir / "module.sig", 4096).value().size(), 4096u);
    auto over = read_module_file_limited(dir / "module.sig", 4095);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, code::module_manifest_invalid);
    EXPECT_EQ(over.error().message, model::message::module_ui_failed);
    EXPECT_EQ(read_module_file_limited(dir / "missing", 10).error().code, code::file_not_found);
}

TEST(HostChecks, AnEmptySlotAnswersForEachKindOfCaller) {
    ModuleManagerSlot slot;
    auto operations = require_module_manager(slot, ManagerUser::operations);
    ASSERT_FALSE(operations);
    EXPECT_EQ(operations.error().code, code::module_runtime_unconfigured);
    EXPECT_EQ(operations.error().message,
              "В этой сборке не настроен публичный корень доверия модулей");
    EXPECT_EQ(require_module_manager(slot, ManagerUser::panels).error().message,
              "Для модулей не настроено доверие сборки");
}

TEST(HostChecks, ADetailFollowsItsText) {
    EXPECT_EQ(format_with_optional_detail("Файл", std::nullopt), "Файл");
    EXPECT_EQ(format_with_optional_detail("Файл", "a.dsl"), "Файл \u203A a.dsl");
}

}  // namespace
}  // namespace wordmere::modules
