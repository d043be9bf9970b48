/*
 * Checks the compiled-in command table as a whole: its size, its name rules and flags, and the
 * lookup from a name to its index. The later tests cover the texts derived from a name or entry,
 * which are the permission identifiers and the refusal messages of validation commands. Adding or
 * removing a command means updating the counts here.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "wordmere/shell/command_table.hpp"

namespace {

using namespace wordmere::shell;

TEST(CommandTable, SixtyThreeNamesWithTheirForms) {
    std::set<std::string_view> names;
    std::size_t validation = 0, inline_count = 0;
    std::map<ArgForm, std::size_t> forms;
    for (const auto& c : kCommands) {
        names.insert(c.name);
        // The flags are bools, so adding them counts the entries where they are set.
        validation += c.validation;
        inline_count += c.inline_run;
        ++forms[c.form];
        // snake_case of 7 to 27 characters; no name has 8 or 24, so those lengths are refused
        // by length alone.
        EXPECT_GE(c.name.size(), 7u) << c.name;
        EXPECT_LE(c.name.size(), 27u) << c.name;
        EXPECT_NE(c.name.size(), 8u) << c.name;
        EXPECT_NE(c.name.size(), 24u) << c.name;
        EXPECT_EQ(c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    }
    // The set drops duplicates, so this counts distinct names. The form counts below add up to the
    // same number: 55 + 1 + 2 + 4 + 1 = 63.
    EXPECT_EQ(names.size(), 63u);
    EXPECT_EQ(validation, 7u);
    EXPECT_EQ(inline_count, 1u);
    EXPECT_EQ(forms[ArgForm::a], 55u);
    EXPECT_EQ(forms[ArgForm::b], 1u);
    EXPECT_EQ(forms[ArgForm::c], 2u);
    EXPECT_EQ(forms[ArgForm::d], 4u);
    EXPECT_EQ(forms[ArgForm::e], 1u);
    EXPECT_TRUE(kCommands[*find_command("working_folder")].inline_run);
}

TEST(CommandTable, EveryNameFindsItsOwnEntry) {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        // An empty result equals no index, so a name that is not found fails here too.
        EXPECT_EQ(find_command(kCommands[i].name), i) << kCommands[i].name;
    }
}

TEST(CommandTable, NearMissesAreNotCommands) {
    // Wrong case, wrong separator, stray spaces, a character too few or too many: only an exact
    // match counts.
    for (const auto* name :
         {"Get_job", "GET_JOB", "get-job", "get_job ", " get_job", "get_jo", "cleanu",
          "validation_rollback_module", "validation_rollback_modules_", "list_import_formats", "",
          "working-folder", "host_inf", "restart_core\n"}) {
        EXPECT_FALSE(find_command(name)) << name;
    }
    EXPECT_FALSE(find_command(std::string(200, 'a')));
    // The explicit length keeps the trailing NUL in the view; a plain literal would stop before it
    // and find get_job.
    EXPECT_FALSE(find_command(std::string_view("get_job\0", 8)));
}

TEST(CommandTable, PermissionIdentifiers) {
    EXPECT_EQ(allow_permission_id("get_module_operation"), "allow-get-module-operation");
    EXPECT_EQ(deny_permission_id("get_module_operation"), "deny-get-module-operation");
    EXPECT_EQ(allow_permission_id("cancel_job"), "allow-cancel-job");
}

TEST(CommandTable, ValidationMessages) {
    for (const auto& c : kCommands) {
        if (!c.validation) continue;
        const bool core = c.name == "validation_core_files" || c.name == "validation_core_plan";
        EXPECT_EQ(validation_message(c),
                  core ? "Недоступно в обычной сборке" : "Проверочный API отключён")
            << c.name;
    }
}

}  // namespace
