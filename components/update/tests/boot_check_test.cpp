#include "wordmere/update/boot_check.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "update_test_support.hpp"
#include "wordmere/model/codes/update.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/update/state_file.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
using testing::caps;
using testing::descriptor_value;

const std::string kOld = "zuno/0.4.20/" + std::string(40, 'a');
const std::string kNew = "zuno/0.5.0/" + std::string(40, 'b');
const std::string kThird = "zuno/0.4.20/" + std::string(40, 'f');

class BootCheck : public ::testing::Test {
  protected:
    testing::Trusted trusted;
    storage::testing::TempFolder recovery;

    RecoveryReceipt record(std::string state) {
        RecoveryReceipt r;
        r.id = "u1";
        r.state = std::move(state);
        r.plan.previous_build_id = kOld;
        r.plan.next_build_id = kNew;
        r.plan.previous_version = "0.4.20";
        r.plan.next_version = "0.5.0";
        r.next = trusted.sign(descriptor_value("0.5.0", kNew));
        r.previous = trusted.sign(descriptor_value("0.4.20", kOld));
        r.backup = contracts::wire::NativePathV1::from_path("/backup");
        return r;
    }
    void store(const RecoveryReceipt& r) { ASSERT_TRUE(save_core_state(recovery.path(), r)); }
    std::string stored_state() { return load_core_state(recovery.path()).value()->state; }
    Result<BootCheckOutcome> boot(const std::string& build_id, const std::string& version) {
        return check_core_boot(recovery.path(), *trusted.manager, caps(version), build_id);
    }
};

TEST_F(BootCheck, OutcomesByStateAndRunningBuild) {
    struct Case {
        const char* name;
        std::string state;
        std::string running;
        std::string version;
        std::function<void(RecoveryReceipt&)> tamper;
        std::string_view error;  // empty: start-up goes on
        bool notice;
        std::string after;
    };
    const auto none = [](RecoveryReceipt&) {};
    const std::vector<Case> cases = {
        {"new build passes", "awaiting_boot", kNew, "0.5.0", none, {}, false, "booting"},
        {"booting is judged again", "booting", kNew, "0.5.0", none, {}, false, "booting"},
        {"outgoing build runs",
         "prepared",
         kOld,
         "0.4.20",
         none,
         {},
         false,
         "interrupted_or_rolled_back"},
        {"third build runs",
         "installing",
         kThird,
         "0.4.20",
         none,
         {},
         true,
         "interrupted_or_rolled_back"},
        {"new build with a descriptor of another build",
         "awaiting_boot",
         kNew,
         "0.5.0",
         [&](RecoveryReceipt& r) { r.next = trusted.sign(descriptor_value("0.5.0", kThird)); },
         {},
         true,
         "interrupted_or_rolled_back"},
        {"new build whose descriptor no longer verifies",
         "awaiting_boot",
         kNew,
         "0.5.0",
         [](RecoveryReceipt& r) { r.next.signature = r.previous.signature; },
         {},
         true,
         "interrupted_or_rolled_back"},
        {"other build whose previous descriptor fails",
         "installing",
         kThird,
         "0.4.20",
         [](RecoveryReceipt& r) { r.previous.bytes += " x"; },
         {},
         true,
         "interrupted_or_rolled_back"},
        {"new build with other capabilities", "awaiting_boot", kNew, "0.5.1", none,
         code::core_boot_health_failed, false, "awaiting_boot"},
        {"new build with another module set", "awaiting_boot", kNew, "0.5.0",
         [](RecoveryReceipt& r) {
             r.plan.module_set["xq.reader"] =
                 contracts::ModuleRef{"xq.reader", contracts::Version::parse("1.0.0").value(),
                                      "any", std::string(64, 'd')};
         },
         code::core_boot_health_failed, false, "awaiting_boot"},
        {"healthy is left alone", "healthy", kThird, "0.4.20", none, {}, false, "healthy"},
        {"a state in other letter case is left alone",
         "Prepared",
         kThird,
         "0.4.20",
         none,
         {},
         false,
         "Prepared"},
    };
    for (const auto& c : cases) {
        auto r = record(c.state);
        c.tamper(r);
        store(r);
        const auto got = boot(c.running, c.version);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_text();
            EXPECT_EQ(got->notice.has_value(), c.notice) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().code, c.error) << c.name;
        }
        EXPECT_EQ(stored_state(), c.after) << c.name;
    }
}

// While the new build may still be rolled back, the versions the outgoing Core's backup records
// cannot be removed, unless that Core's descriptor no longer verifies.
TEST_F(BootCheck, TheNewBuildKeepsWhatARollbackNeeds) {
    const contracts::ModuleRef kept{"xq.reader", contracts::Version::parse("1.0.0").value(), "any",
                                    std::string(64, 'd')};
    const contracts::ModuleRef other{"xq.reader", contracts::Version::parse("1.1.0").value(), "any",
                                     std::string(64, 'e')};
    const auto removable = [&](const contracts::ModuleRef& ref) {
        contracts::CatalogEntry entry;
        entry.module_ref = ref;
        return trusted.manager->check_versions_removable({entry}, std::nullopt);
    };
    struct Case {
        const char* name;
        std::function<void(RecoveryReceipt&)> tamper;
        bool kept;
    };
    const Case cases[] = {
        {"outgoing descriptor verifies", [](RecoveryReceipt&) {}, true},
        {"outgoing descriptor no longer verifies",
         [](RecoveryReceipt& r) { r.previous.bytes += " x"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = record("awaiting_boot");
        r.backup_receipt.modules = {kept};
        c.tamper(r);
        store(r);
        ASSERT_TRUE(boot(kNew, "0.5.0"));
        EXPECT_EQ(stored_state(), "booting");
        if (c.kept) {
            ASSERT_FALSE(removable(kept));
            EXPECT_EQ(removable(kept).error().code, code::module_core_recovery_required);
        } else {
            EXPECT_TRUE(removable(kept));
        }
        EXPECT_TRUE(removable(other));
    }
}

TEST_F(BootCheck, AStoppedStartCanBeClearedOnce) {
    store(record("awaiting_boot"));
    ASSERT_FALSE(boot(kNew, "0.5.1"));
    ASSERT_FALSE(boot(kNew, "0.5.1"));
    ASSERT_TRUE(clear_core_update_state(recovery.path()));
    EXPECT_EQ(stored_state(), "interrupted_or_rolled_back");
    EXPECT_TRUE(boot(kNew, "0.5.1"));
}

TEST_F(BootCheck, ARevokedOutgoingKeyClosesTheRecordWithANotice) {
    store(record("prepared"));
    trusted.revoke({"author"}, {});
    const auto got = boot(kOld, "0.4.20");
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->notice);
    EXPECT_EQ(got->notice->code, code::module_key_revoked);
    EXPECT_EQ(stored_state(), "interrupted_or_rolled_back");
}

TEST_F(BootCheck, NoFileAndDamagedFile) {
    const auto nothing = boot(kNew, "0.5.0");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->notice);
    EXPECT_TRUE(mark_core_healthy(recovery.path()));
    EXPECT_FALSE(std::filesystem::exists(recovery / "active.json"));

    testing::write_file(recovery / "active.json", "{");
    const auto damaged = boot(kNew, "0.5.0");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().code, code::invalid_data);
}

TEST_F(BootCheck, HealthConfirmationMovesOnlyBooting) {
    for (const char* state : {"prepared", "healthy", "install_failed", "cancelled"}) {
        store(record(state));
        ASSERT_TRUE(mark_core_healthy(recovery.path()));
        EXPECT_EQ(stored_state(), state);
    }
    store(record("booting"));
    ASSERT_TRUE(mark_core_healthy(recovery.path()));
    EXPECT_EQ(stored_state(), "healthy");
    ASSERT_TRUE(mark_core_healthy(recovery.path()));
    EXPECT_EQ(stored_state(), "healthy");
}

}  // namespace
}  // namespace wordmere::update
