/*
 * Walks the rows of the command table and pins their counts, name shapes, bound states and refusal
 * texts, then checks lookup by name in both directions. The totals work as a ledger: a row added,
 * removed or moved to another form has to be matched here. Lookup is exact, so a name found
 * through commands() must lead back to its own row, and a near miss must give nothing.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "wordmere/records/command_table.hpp"

namespace wordmere::records {
namespace {

TEST(CommandTable, SixtyThreeNamesWithTheirForms) {
    std::set<std::string_view> names;
    std::size_t validation = 0, inline_count = 0;
    std::map<ArgumentForm, std::size_t> forms;
    for (const auto& c : commands()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        // validation() counts as 1 when true, so this sums the matching rows; inline_run on the
        // next line is added up the same way.
        validation += c.validation();
        inline_count += c.inline_run;
        ++forms[c.form];
        // snake_case of 7 to 27 characters; no name has 8 or 24, so those lengths are refused
        // by length alone.
        EXPECT_GE(c.name.size(), 7u) << c.name;
        EXPECT_LE(c.name.size(), 27u) << c.name;
        EXPECT_NE(c.name.size(), 8u) << c.name;
        EXPECT_NE(c.name.size(), 24u) << c.name;
        EXPECT_EQ(c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
        // Equality in both directions: these two rows must be measured and no other row may be.
        EXPECT_EQ(c.measured, c.name == "list_dictionaries" || c.name == "search_entries");
        EXPECT_EQ(c.validation(), c.name.starts_with("validation_")) << c.name;
    }
    EXPECT_EQ(names.size(), 63u);
    EXPECT_EQ(validation, 7u);
    EXPECT_EQ(inline_count, 1u);
    // The five form counts add up to 55 + 1 + 2 + 4 + 1 = 63, so no row can have a form outside
    // this list.
    EXPECT_EQ(forms[ArgumentForm::state_request], 55u);
    EXPECT_EQ(forms[ArgumentForm::request_only], 1u);
    EXPECT_EQ(forms[ArgumentForm::app_request], 2u);
    EXPECT_EQ(forms[ArgumentForm::app_state_request], 4u);
    EXPECT_EQ(forms[ArgumentForm::state_desktop_request], 1u);
    // Together with the inline count of 1 above, this makes working_folder the single inline row.
    EXPECT_TRUE(find_command("working_folder")->inline_run);
    EXPECT_EQ(find_command("module_call")->answer, AnswerKind::call_answer);
}

// The dispatcher binds `state` from the row's state and takes the service from the desktop
// slot it bound: a form with `state` names one, a form without names none.
TEST(CommandTable, EachFormNamesTheStateItBinds) {
    for (const auto& c : commands()) {
        const bool binds_state =
            c.form != ArgumentForm::request_only && c.form != ArgumentForm::app_request;
        EXPECT_EQ(c.state != StateKind::none, binds_state) << c.name;
        if (c.form == ArgumentForm::state_desktop_request) {
            EXPECT_EQ(c.state, StateKind::working_folder) << c.name;
        }
        // The rule runs one way: a row that takes the service must bind the desktop, but a row may
        // bind the desktop without taking it.
        if (c.takes_service) {
            EXPECT_EQ(c.state, StateKind::desktop) << c.name;
        }
    }
}

TEST(CommandTable, EveryNameFindsItsOwnEntry) {
    const auto table = commands();
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(command_index(table[i].name), i) << table[i].name;
        // Addresses are compared, so find_command must return the row inside the table itself and
        // not an equal copy.
        EXPECT_EQ(find_command(table[i].name), &table[i]) << table[i].name;
    }
}

TEST(CommandTable, NearMissesAreNotCommands) {
    for (const auto* name :
         {"Get_job", "GET_JOB", "get-job", "get_job ", " get_job", "get_jo", "cleanu",
          "validation_rollback_module", "validation_rollback_modules_", "list_import_formats", "",
          "working-folder", "host_inf", "restart_core\n", "nope"}) {
        EXPECT_FALSE(command_index(name)) << name;
        EXPECT_EQ(find_command(name), nullptr) << name;
    }
    EXPECT_FALSE(command_index(std::string(200, 'a')));
    // The explicit length keeps the zero byte in the view. Read as a C string this would be the
    // real name get_job, so lookup has to use all 8 bytes.
    EXPECT_FALSE(command_index(std::string_view("get_job\0", 8)));
}

TEST(CommandTable, PermissionIdentifiers) {
    // The identifier is the prefix plus the name with each underscore turned into a hyphen.
    EXPECT_EQ(allow_permission_id("get_module_operation"), "allow-get-module-operation");
    EXPECT_EQ(deny_permission_id("get_module_operation"), "deny-get-module-operation");
    EXPECT_EQ(allow_permission_id("cancel_job"), "allow-cancel-job");
}

TEST(CommandTable, ValidationMessages) {
    for (const auto& c : commands()) {
        if (!c.validation()) continue;
        const bool core = c.name == "validation_core_files" || c.name == "validation_core_plan";
        EXPECT_EQ(c.refusal, core ? "Недоступно в обычной сборке" : "Проверочный API отключён")
            << c.name;
    }
}

}  // namespace
}  // namespace wordmere::records
