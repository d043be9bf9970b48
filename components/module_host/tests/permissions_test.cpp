/*
 * Pins the table of methods a panel may call and the order of the checks that guard them. The
 * check is a plain function: the session's state arrives as a PermissionSubject and the active
 * build through a callback, so no service or registry is needed here. The read-only rule comes
 * ahead of permissions, and the registry is asked last, for methods that change data. The
 * remaining test fixes the code and text of the errors a panel receives.
 */
#include "wordmere/module_host/permissions.hpp"

#include <gtest/gtest.h>

#include <ranges>

#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/codes/sources.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::module_host {
namespace {

namespace code = model::code;

// Refs built here differ in their version alone, so a mismatch between two of them means an update
// of the same module.
contracts::ModuleRef ref(const std::string& version) {
    return {"xq.fenowl.reader", contracts::Version::parse(version).value(), "any",
            std::string(64, 'a')};
}

TEST(MethodTable, ThirtySixMethodsOfWhichTwentyChangeData) {
    // Both totals are fixed on purpose: adding a method, or changing whether one alters data, must
    // be matched here.
    EXPECT_EQ(method_permissions().size(), 36u);
    EXPECT_EQ(std::ranges::count_if(method_permissions(), &MethodPermission::changes_data), 20);
    // Reading methods stay open to read-only panels.
    for (const char* m : {"source_download", "cancel_search", "release_article", "host_info"})
        EXPECT_FALSE(module_method_changes_data(m)) << m;
    // Names match exactly. A capital, a trailing space or a missing last letter finds no entry,
    // and neither does the empty name.
    for (const char* m : {"", "Save_group", "save_group ", "save_grou"})
        EXPECT_FALSE(method_permission(m)) << m;
}

TEST(PermissionCheck, RulesApplyInTheirOrder) {
    struct Case {
        const char* name;
        bool read_only;
        bool ready;
        std::vector<std::string> granted;
        std::string method;
        // Without a value the module has no active build, as after it was disabled.
        std::optional<contracts::ModuleRef> active;  // the module's active build
        std::string_view code;                       // empty: allowed
    };
    // Stands for the build the session was opened on; each case compares its active build with
    // this one.
    const auto same = ref("1.2.0");
    // Reading methods work before the panel is ready and after the module was updated, whereas
    // writing needs readiness and an unchanged active build. The jobs.import permission brings
    // source.select with it, but neither jobs.read nor the reverse. An unknown method is answered
    // like a missing permission.
    const Case cases[] = {
        {"read-only before permission",
         true,
         true,
         {"library.read"},
         "save_group",
         same,
         code::module_probe_readonly},
        {"read-only may read",
         true,
         false,
         {"library.read", "article.read", "jobs.import"},
         "source_download",
         same,
         ""},
        {"read-only may search", true, false, {"library.read"}, "search_entries", same, ""},
        {"read-only may release", true, false, {"article.read"}, "release_article", same, ""},
        {"jobs.import implies source.select",
         false,
         true,
         {"jobs.import"},
         "clipboard_import_candidate",
         same,
         ""},
        {"jobs.import implies source.select for preparation",
         false,
         true,
         {"jobs.import"},
         "prepare_import_source",
         same,
         ""},
        {"jobs.import does not imply jobs.read",
         false,
         true,
         {"jobs.import"},
         "list_jobs",
         same,
         code::module_permission_denied},
        {"source.select does not imply jobs.import",
         false,
         true,
         {"source.select"},
         "start_import",
         same,
         code::module_permission_denied},
        {"no permissions at all",
         false,
         true,
         {},
         "host_info",
         same,
         code::module_permission_denied},
        {"unknown method",
         false,
         true,
         {"library.write"},
         "Save_group",
         same,
         code::module_permission_denied},
        {"reading before ready", false, false, {"library.read"}, "list_groups", same, ""},
        {"writing before ready",
         false,
         false,
         {"library.write"},
         "save_group",
         same,
         code::module_not_ready},
        {"writing after an update",
         false,
         true,
         {"library.write"},
         "save_group",
         ref("1.3.0"),
         code::module_session_stale},
        {"writing after a disable",
         false,
         true,
         {"library.write"},
         "save_group",
         std::nullopt,
         code::module_session_stale},
        {"reading after an update", false, true, {"library.read"}, "list_groups", ref("1.3.0"), ""},
        {"writing on the active build", false, true, {"library.write"}, "save_group", same, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The subject holds pointers to the granted list and the session's ref, so both must live
        // until the check returns.
        const PermissionSubject subject{c.read_only, c.ready, &c.granted, &same};
        bool read = false;
        // The callback stands in for the registry and records that it was asked, which shows how
        // far the check went and not just how it ended.
        auto got = check_method_permission(subject, c.method, [&] {
            read = true;
            return model::Result<std::optional<contracts::ModuleRef>>(c.active);
        });
        if (c.code.empty()) {
            EXPECT_TRUE(got) << got.error().to_text();
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().code, c.code);
        }
        // The registry is read only for data-changing methods that got past readiness.
        EXPECT_EQ(read, module_method_changes_data(c.method) && c.ready && !c.read_only &&
                            (c.code.empty() || c.code == code::module_session_stale));
    }
}

TEST(PermissionCheck, ARegistryFailurePassesThrough) {
    const std::vector<std::string> granted{"library.write"};
    const auto same = ref("1.2.0");
    // The subject is writable, ready and permitted, so the check gets as far as the callback. Its
    // error comes back unchanged and is not reported as a stale session.
    auto got = check_method_permission({false, true, &granted, &same}, "cleanup", [] {
        return model::Result<std::optional<contracts::ModuleRef>>(
            std::unexpected(model::AppError::make(code::module_database_error, "x")));
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::module_database_error);
}

TEST(ModuleUiError, OwnMessagesAndTheSharedOne) {
    // The three texts say that the panel is not ready yet, that the UI session is closed, and that
    // one main dictionary and a suitable module must be chosen.
    EXPECT_EQ(module_ui_error(code::module_not_ready).message, "Панель ещё не готова");
    EXPECT_EQ(module_ui_error(code::module_session_closed).message, "UI-сессия закрыта");
    EXPECT_EQ(module_ui_error(code::importer_selection_required).message,
              "Выберите один основной словарь и подходящий модуль");
    // Codes without a text of their own share a general one, saying that the UI module's operation
    // failed. The code is kept, so a panel must tell these cases apart by code and not by message.
    for (auto c : {code::export_folder_required, code::invalid_archive_password,
                   code::module_session_stale}) {
        const auto e = module_ui_error(c);
        EXPECT_EQ(e.code, c);
        EXPECT_EQ(e.message, "Не удалось выполнить операцию UI-модуля");
        EXPECT_FALSE(e.retryable);
        EXPECT_FALSE(e.job_id);
        EXPECT_TRUE(e.details.is_null());
    }
}

}  // namespace
}  // namespace wordmere::module_host
