/*
 * Checks when a module's stored versions may be removed and that a removal takes all of them.
 * Versions, pins and the write stop are set through the fixture, run_module_removal() is called
 * with a module id, and status() then tells whether each version is still recorded.
 */
#include <gtest/gtest.h>

#include "operations_fixture.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/module_host/module_operations.hpp"

namespace wordmere::module_host {
namespace {

namespace code = model::code;
using modules::testing::entry;

class ModuleRemoval : public testing::OperationsFixture {
  protected:
    // Built after the base fixture's members, which config() reads, and destroyed before them.
    std::unique_ptr<ModuleOperationService> service =
        std::make_unique<ModuleOperationService>(config());
};

TEST_F(ModuleRemoval, RefusalsLeaveEveryVersionStored) {
    const auto active = entry("xq.fenowl.a", "1.0.0", 'a');
    const auto pinned = entry("xq.fenowl.b", "1.0.0", 'b');
    store(active);
    store(pinned);
    activate({active.module_ref});
    library->pins.insert(pinned.module_ref);
    struct Case {
        const char* name;
        std::string module_id;
        bool writes_stopped;
        std::string_view code;
    } cases[] = {
        {"active", "xq.fenowl.a", false, code::module_enabled},
        {"pinned by an unfinished import", "xq.fenowl.b", false, code::module_in_use},
        {"core update prepared", "xq.fenowl.b", true, code::core_update_prepared},
    };
    // Module b is still pinned in the last case, yet the write stop is what must be reported: the
    // fake library's while_writable() returns its error without running the body.
    for (const auto& c : cases) {
        library->writes_stopped = c.writes_stopped;
        auto r = service->run_module_removal(c.module_id);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
    }
    EXPECT_TRUE(status(active.module_ref));
    EXPECT_TRUE(status(pinned.module_ref));
}

TEST_F(ModuleRemoval, RemovesEveryStoredVersionOfAnInactiveModule) {
    const auto v1 = entry("xq.fenowl.b", "1.0.0", 'b');
    const auto v2 = entry("xq.fenowl.b", "2.0.0", 'c');
    // One version is cached and one installed: neither status protects a module that is inactive
    // and unpinned.
    store(v1, "cached");
    store(v2);
    auto removed = service->run_module_removal("xq.fenowl.b");
    ASSERT_TRUE(removed) << removed.error().to_text();
    EXPECT_FALSE(status(v1.module_ref));
    EXPECT_FALSE(status(v2.module_ref));
}

}  // namespace
}  // namespace wordmere::module_host
