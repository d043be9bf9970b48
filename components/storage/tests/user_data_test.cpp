#include <gtest/gtest.h>

#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/storage/user_data.hpp"

namespace wordmere::storage {
namespace {

using testing::read_file;
using testing::TempFolder;

std::vector<std::string> tables_of(const std::filesystem::path& file) {
    auto conn = open_database(file);
    std::vector<std::string> names;
    auto stmt = conn->prepare("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    EXPECT_TRUE(stmt->for_each_row([&](const Row& r) -> DbResult<void> {
                        names.push_back(sqlite_row_get_string(r, 0).value());
                        return {};
                    })
                    .has_value());
    return names;
}

TEST(UserDataStore, OpenCreatesFolderAndSchema) {
    TempFolder dir;
    const auto folder = dir / "work" / "deep";
    {
        auto store = UserDataStore::open(folder);
        ASSERT_TRUE(store.has_value());
    }
    EXPECT_EQ(tables_of(folder / "user.sqlite"),
              (std::vector<std::string>{"favorites", "history", "notes", "settings"}));
    auto conn = open_database(folder / "user.sqlite");
    EXPECT_EQ(read_schema_version(*conn).value(), 1);
}

TEST(UserDataStore, ReopenKeepsDataAndNewerVersionIsRefused) {
    TempFolder dir;
    {
        auto store = UserDataStore::open(dir.path());
        ASSERT_TRUE(store->put_setting("k", "v").has_value());
    }
    {
        auto store = UserDataStore::open(dir.path());
        ASSERT_TRUE(store.has_value());
        EXPECT_EQ(store->get_setting("k").value(), std::optional<std::string>("v"));
    }
    {
        auto conn = open_database(dir / "user.sqlite");
        ASSERT_TRUE(conn->execute_batch("PRAGMA user_version=2;").has_value());
    }
    auto store = UserDataStore::open(dir.path());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().code, model::code::unsupported_schema_version);
    auto conn = open_database(dir / "user.sqlite");
    EXPECT_EQ(read_schema_version(*conn).value(), 2);
}

TEST(UserDataStore, FolderThatCannotBeMadeIsAFileError) {
    TempFolder dir;
    testing::write_file(dir / "file", "x");
    auto store = UserDataStore::open(dir / "file" / "sub");
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().code, model::code::file_not_found);  // ENOTDIR
}

TEST(UserDataStore, SettingsRoundTrip) {
    TempFolder dir;
    auto store = UserDataStore::open(dir.path());
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(store->get_setting("never").value(), std::nullopt);
    ASSERT_TRUE(store->put_setting("dictionary_favorites", "[\"a\"]").has_value());
    ASSERT_TRUE(store->put_setting("dictionary_favorites", "[\"a\",\"b\"]").has_value());
    EXPECT_EQ(store->get_setting("dictionary_favorites").value(),
              std::optional<std::string>("[\"a\",\"b\"]"));
    ASSERT_TRUE(store->put_setting("empty", "").has_value());
    EXPECT_EQ(store->get_setting("empty").value(), std::optional<std::string>(""));
    const std::string odd = "ключ with spaces.and.dots";
    ASSERT_TRUE(store->put_setting(odd, "значение").has_value());
    EXPECT_EQ(store->get_setting(odd).value(), std::optional<std::string>("значение"));
    auto conn = open_database(dir / "user.sqlite");
    auto count = conn->prepare("SELECT COUNT(*) FROM settings");
    EXPECT_EQ(query_count_row(*count).value(), 3u);
}

}  // namespace
}  // namespace wordmere::storage
