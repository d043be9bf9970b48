#include "wordmere/module_host/module_list.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "operations_fixture.hpp"
#include "wordmere/model/codes/module_host.hpp"

namespace wordmere::module_host {
namespace {

namespace code = model::code;
using modules::testing::entry;
using modules::testing::ver;
using records::ModuleListKind;
using records::ModulePageRequest;
using testing::incompatible;

class ModuleList : public testing::OperationsFixture {
  protected:
    ModuleListPage list(ModulePageRequest request = {}) {
        auto page = build_module_list_page(*manager, *library, request);
        EXPECT_TRUE(page) << page.error().to_text();
        return page ? std::move(*page) : ModuleListPage{};
    }
    model::Result<ModuleListPage> try_list(ModulePageRequest request) {
        return build_module_list_page(*manager, *library, request);
    }
    static std::vector<std::string> versions(const ModuleListPage& page) {
        std::vector<std::string> out;
        for (const auto& item : page.items)
            out.push_back(item.module_ref.id + "@" + item.module_ref.version.to_string());
        return out;
    }
};

TEST_F(ModuleList, NothingStoredGivesAnEmptyPage) {
    const auto page = list();
    EXPECT_TRUE(page.items.empty());
    EXPECT_FALSE(page.next_cursor);
    EXPECT_FALSE(page.updates_available);
    EXPECT_FALSE(page.catalog_error);
    EXPECT_EQ(page.revision, "0:0:0:all");
    EXPECT_EQ(page.registry_revision, 0u);
    EXPECT_EQ(json::to_text(page),
              R"({"items":[],"next_cursor":null,"revision":"0:0:0:all","registry_revision":0,)"
              R"("catalog_error":null,"updates_available":false})");
}

TEST_F(ModuleList, PagesOfAHundredWithACursorThatYieldsTheRest) {
    for (const std::size_t count : {100u, 101u}) {
        std::vector<contracts::CatalogEntry> releases;
        for (std::size_t i = 0; i < count; ++i) {
            char id[32];
            std::snprintf(id, sizeof id, "xq.fenowl.m%03zu", i);
            releases.push_back(entry(id, "1.0.0", 'a'));
        }
        publish_catalog(count, releases);
        auto first = list();
        ASSERT_EQ(first.items.size(), 100u) << count;
        if (count == 100) {
            EXPECT_FALSE(first.next_cursor);
            continue;
        }
        ASSERT_TRUE(first.next_cursor);
        auto rest = list({.cursor = first.next_cursor});
        ASSERT_EQ(rest.items.size(), 1u);
        EXPECT_EQ(rest.items[0].module_ref.id, "xq.fenowl.m100");
        EXPECT_FALSE(rest.next_cursor);
    }
}

TEST_F(ModuleList, CursorsOfAnotherListOrWithoutASeparatorAreRefused) {
    const auto installed = list({.include = ModuleListKind::installed});
    struct Case {
        const char* name;
        ModulePageRequest request;
        std::string_view code;
    } cases[] = {
        {"another list",
         {.cursor = installed.revision + "|x", .include = ModuleListKind::catalog},
         code::cursor_stale},
        {"no separator", {.cursor = "0:0:0:all"}, code::invalid_cursor},
    };
    for (const auto& c : cases) {
        auto page = try_list(c.request);
        ASSERT_FALSE(page) << c.name;
        EXPECT_EQ(page.error().code, c.code) << c.name;
    }
    // A change of the set after the first page makes its cursor stale.
    for (int i = 0; i < 101; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "xq.fenowl.m%03d", i);
        store(entry(id, "1.0.0", 'a'));
    }
    const auto first = list({.include = ModuleListKind::installed});
    ASSERT_TRUE(first.next_cursor);
    store(entry("xq.fenowl.zz", "1.0.0", 'b'));
    auto stale = try_list({.cursor = first.next_cursor, .include = ModuleListKind::installed});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, code::cursor_stale);
}

TEST_F(ModuleList, CatalogListPrefersCompatibleThenNewestReleases) {
    const auto v12 = entry("xq.fenowl.a", "1.2.0", 'a');
    const auto v13 = entry("xq.fenowl.a", "1.3.0", 'b');
    const auto beta = entry("xq.fenowl.a", "1.4.0-beta", 'c');
    const ModulePageRequest catalog{.include = ModuleListKind::catalog};

    publish_catalog(1, {v12, incompatible(v13), beta});
    EXPECT_EQ(versions(list(catalog)), std::vector<std::string>{"xq.fenowl.a@1.2.0"});
    EXPECT_TRUE(list(catalog).items[0].blocked == std::nullopt);

    publish_catalog(2, {v12, v13, beta});
    EXPECT_EQ(versions(list(catalog)), std::vector<std::string>{"xq.fenowl.a@1.3.0"});

    // The active pre-release is shown; an active module without a release is not listed.
    store(beta);
    store(entry("xq.fenowl.solo", "1.0.0", 'd'));
    activate({beta.module_ref, entry("xq.fenowl.solo", "1.0.0", 'd').module_ref});
    const auto page = list(catalog);
    EXPECT_EQ(versions(page), std::vector<std::string>{"xq.fenowl.a@1.4.0-beta"});
    EXPECT_TRUE(page.items[0].active);
    EXPECT_EQ(page.items[0].status, "installed");
}

TEST_F(ModuleList, FullListHasOneItemPerVersionWithTheStoredStatus) {
    const auto stored = entry("xq.fenowl.a", "1.0.0", 'a');
    const auto newer = entry("xq.fenowl.a", "1.1.0-rc.1", 'b');
    publish_catalog(1, {stored, newer});
    store(stored);
    activate({stored.module_ref});
    const auto page = list();
    ASSERT_EQ(versions(page),
              (std::vector<std::string>{"xq.fenowl.a@1.0.0", "xq.fenowl.a@1.1.0-rc.1"}));
    EXPECT_TRUE(page.items[0].active);
    EXPECT_EQ(page.items[0].status, "installed");
    EXPECT_EQ(page.items[0].publisher, "author");
    EXPECT_FALSE(page.items[1].active);
    EXPECT_EQ(page.items[1].status, "available");
    EXPECT_FALSE(page.items[1].publisher);
    EXPECT_FALSE(page.items[0].removable);
}

TEST_F(ModuleList, InstalledListOrdersByKeyTextAndAsksUpdatesOnlyForActiveItems) {
    const auto v19 = entry("xq.fenowl.a", "1.9.0", 'a');
    const auto v110 = entry("xq.fenowl.a", "1.10.0", 'b');
    store(v19);
    store(v110, "cached");
    publish_catalog(1, {entry("xq.fenowl.a", "2.0.0", 'c')});
    const ModulePageRequest installed{.include = ModuleListKind::installed};
    auto page = list(installed);
    EXPECT_EQ(versions(page),
              (std::vector<std::string>{"xq.fenowl.a@1.10.0", "xq.fenowl.a@1.9.0"}));
    for (const auto& item : page.items)
        EXPECT_FALSE(item.update_available);
    EXPECT_FALSE(page.updates_available);

    activate({v19.module_ref});
    page = list(installed);
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_FALSE(page.items[0].update_available);
    EXPECT_TRUE(page.items[1].update_available);
    EXPECT_EQ(page.items[1].update_version, ver("2.0.0"));
    EXPECT_TRUE(page.updates_available);
}

TEST_F(ModuleList, ManagedListShowsTheActiveVersionAndWhatMayBeRemoved) {
    const auto v1 = entry("xq.fenowl.a", "1.0.0", 'a');
    const auto v2 = entry("xq.fenowl.a", "2.0.0", 'b');
    const auto other = entry("xq.fenowl.b", "1.0.0", 'c');
    store(v1);
    store(v2);
    const ModulePageRequest managed{.include = ModuleListKind::managed};
    EXPECT_EQ(versions(list(managed)), std::vector<std::string>{"xq.fenowl.a@2.0.0"});
    library->pin_reads = 0;

    activate({v1.module_ref});
    auto page = list(managed);
    EXPECT_EQ(versions(page), std::vector<std::string>{"xq.fenowl.a@1.0.0"});
    EXPECT_TRUE(page.items[0].active);
    EXPECT_FALSE(page.items[0].removable);
    EXPECT_EQ(library->pin_reads, 0) << "every stored module is active";

    store(other);
    page = list(managed);
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_TRUE(page.items[1].removable);
    EXPECT_EQ(library->pin_reads, 1);
    library->pins.insert(other.module_ref);
    EXPECT_FALSE(list(managed).items[1].removable) << "pinned by a job";
}

TEST_F(ModuleList, AnUnusableStoredCatalogLeavesTheStoredVersionsListed) {
    store(entry("xq.fenowl.a", "1.0.0", 'a'));
    corrupt_catalog();
    const auto page = list();
    EXPECT_EQ(versions(page), std::vector<std::string>{"xq.fenowl.a@1.0.0"});
    ASSERT_TRUE(page.catalog_error);
    EXPECT_FALSE(page.catalog_error->code.empty());
    EXPECT_TRUE(page.revision.ends_with(":0:all")) << page.revision;
}

TEST_F(ModuleList, FindsTheNewestCompatibleReleaseOrTheResolversChoice) {
    const auto installed = entry("xq.fenowl.a", "1.0.0", 'a');
    store(installed);
    activate({installed.module_ref});
    const contracts::ModuleCatalogSnapshot catalog{
        3,
        {entry("xq.fenowl.a", "1.1.0", 'b'), incompatible(entry("xq.fenowl.a", "1.3.0", 'c')),
         entry("xq.fenowl.a", "1.4.0-beta", 'd'), entry("xq.fenowl.b", "9.0.0", 'e')}};
    const auto snapshot = manager->read_active_set().value();
    const UpdateLookupContext plain{catalog, manager->capabilities(), false, snapshot};
    EXPECT_EQ(find_module_update(plain, installed.module_ref, true), ver("1.1.0"));
    EXPECT_FALSE(find_module_update(plain, entry("xq.fenowl.a", "1.1.0", 'b').module_ref, false));
    const UpdateLookupContext managed{catalog, manager->capabilities(), true, snapshot};
    EXPECT_EQ(find_module_update(managed, installed.module_ref, true), ver("1.1.0"));
    EXPECT_TRUE(any_update_available(snapshot.active, plain));
}

}  // namespace
}  // namespace wordmere::module_host
