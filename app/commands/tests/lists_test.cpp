// The dictionary, group and job lists and the saving of a group.

#include "wordmere/commands/lists.hpp"
#include "commands_fixture.hpp"

namespace wordmere::commands::testing {
namespace {

namespace code = model::code;

// Adds to the shared fixture the few helpers these tests need: a way to publish tiny dictionaries,
// to build a paging request and to pull one field out of the returned rows.
class ListsTest : public CommandsTest {
  protected:
    // The single entry is the same for each dictionary, so tests can tell dictionaries apart by id
    // and title alone.
    void publish(const std::string& id, const std::string& title) {
        PackageSpec spec;
        spec.dictionary_id = id;
        spec.title = title;
        spec.entries = {article_entry("e", "дом")};
        publish_package(service(), dir_.path(), spec);
    }
    // With no cursor the "after" key is left out of the request instead of being sent as null. The
    // limit goes out unchanged, so a test can send 0 or 1000 and see how the command corrects it.
    json page(std::optional<std::string> after, std::uint32_t limit) {
        json data = {{"limit", limit}};
        if (after) data["after"] = *after;
        return envelope(data);
    }
    std::vector<std::string> ids(const json& items, const char* key) {
        std::vector<std::string> out;
        for (const auto& item : items)
            out.push_back(item.at(key).get<std::string>());
        return out;
    }
};

// Byte order puts "B" (0x42) before "b" (0x62), although "b" is published first. A
// case-insensitive or insertion order would fail here.
TEST_F(ListsTest, DictionariesPageInByteOrderWithTheirOwnTitlesAndFlags) {
    publish("b", "Второй");
    publish("B", "Первый");
    publish("c", "Третий");
    ASSERT_TRUE(library_->edit_dictionary_details("c", "Мой", ""));
    ASSERT_TRUE(library_->set_favorite_dictionary("b", true));

    // A limit of 0 is raised to one row. Two more dictionaries follow, so the cursor names the
    // last row returned.
    const auto first = data_of("list_dictionaries", page(std::nullopt, 0));
    EXPECT_EQ(ids(first.at("items"), "dictionary_id"), std::vector<std::string>{"B"});
    EXPECT_EQ(first.at("next_cursor"), "B");
    // The cursor is exclusive: "B" itself does not come back. Both remaining rows fit, which makes
    // the next cursor null.
    const auto rest = data_of("list_dictionaries", page("B", 1000));
    EXPECT_EQ(ids(rest.at("items"), "dictionary_id"), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(rest.at("next_cursor").is_null());
    EXPECT_EQ(rest.at("items")[0].at("favorite"), true);
    EXPECT_EQ(rest.at("items")[0].at("title"), "Второй");
    EXPECT_EQ(rest.at("items")[1].at("title"), "Мой");
    EXPECT_EQ(rest.at("items")[1].at("favorite"), false);
    EXPECT_EQ(rest.at("catalog_revision"), library_->index_state_snapshot().revision);

    // Exactly n rows: no cursor.
    const auto all = data_of("list_dictionaries", page(std::nullopt, 3));
    EXPECT_EQ(all.at("items").size(), 3u);
    EXPECT_TRUE(all.at("next_cursor").is_null());
}

TEST_F(ListsTest, GroupsPageByIdAndTheDictionaryPageCarriesTheFirstHundred) {
    for (int i = 0; i < 150; ++i) {
        char id[8];
        // Three padded digits make byte order agree with numeric order, so g099 comes right before
        // g100. Four characters and the terminator fit the buffer of eight.
        std::snprintf(id, sizeof id, "g%03d", i);
        ASSERT_TRUE(library_->save_group(id, "Группа", {}));
    }
    // The limit of 10 applies to the dictionaries; the groups beside them are cut at their own
    // hundred.
    const auto dictionaries = data_of("list_dictionaries", page(std::nullopt, 10));
    ASSERT_EQ(dictionaries.at("groups").size(), 100u);
    EXPECT_EQ(dictionaries.at("groups")[99].at("group_id"), "g099");

    // A limit of 1000 is lowered to 100, giving g000 to g099 and leaving 50 of the 150 groups for
    // the next page.
    const auto first = data_of("list_groups", page(std::nullopt, 1000));
    EXPECT_EQ(first.at("items").size(), 100u);
    EXPECT_EQ(first.at("next_cursor"), "g099");
    const auto rest = data_of("list_groups", page("g099", 100));
    EXPECT_EQ(rest.at("items").size(), 50u);
    EXPECT_EQ(rest.at("items")[0].at("group_id"), "g100");
    EXPECT_TRUE(rest.at("next_cursor").is_null());
    const auto one = data_of("list_groups", page("g148", 0));
    EXPECT_EQ(ids(one.at("items"), "group_id"), std::vector<std::string>{"g149"});
}

TEST_F(ListsTest, AGroupIsCheckedThenSavedWithItsTrimmedTitle) {
    publish("d1", "Один");
    struct Case {
        const char* name;
        std::string title;
        std::size_t members;
        bool saved;
    };
    const std::string hundred(100, 'x');
    std::string cyrillic_hundred;
    for (int i = 0; i < 100; ++i)
        cyrillic_hundred += "ж";
    // Length is counted in characters: 100 Cyrillic letters take 200 bytes in UTF-8 and still
    // pass. It is counted before trimming, so 100 letters with a space on each side make 102 and
    // are refused. The ideographic space U+3000 counts as blank. The member limit also looks at
    // the raw list, since the 10,001 members are one id repeated.
    const Case cases[] = {
        {"100 characters", hundred, 0, true},
        {"100 two-byte characters", cyrillic_hundred, 0, true},
        {"101 characters", hundred + "x", 0, false},
        {"100 characters and spaces", " " + hundred + " ", 0, false},
        {"spaces only", " \t\u3000", 0, false},
        {"empty", "", 0, false},
        {"10,001 members", "Много", 10'001, false},
    };
    for (const auto& c : cases) {
        const json group = {{"group_id", "g"},
                            {"title", c.title},
                            {"dictionary_ids", std::vector<std::string>(c.members, "d1")}};
        const auto o = call("save_group", envelope(group));
        if (c.saved) {
            EXPECT_EQ(o.kind, Outcome::Kind::value) << c.name << ": " << o.text;
        } else {
            EXPECT_EQ(code_of(o), code::invalid_group) << c.name;
            EXPECT_EQ(message_of(o), "Проверьте название и состав группы") << c.name;
        }
    }

    // The accepted cases above left a group under this id; removing it makes the next save start
    // from nothing.
    ASSERT_TRUE(library_->delete_group("g"));
    // Both forms of clean-up are seen at once: the spaces around the title go, and the repeated
    // member is stored once.
    const json padded = {{"group_id", "g"}, {"title", "  Мои  "}, {"dictionary_ids", {"d1", "d1"}}};
    EXPECT_EQ(data_of("save_group", envelope(padded)), json());
    const auto groups = data_of("list_groups", page(std::nullopt, 10)).at("items");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].at("title"), "Мои");
    EXPECT_EQ(groups[0].at("dictionary_ids"), json::array({"d1"}));

    // A member that does not exist passes the title and size checks and fails when the group is
    // stored, hence a database error and not invalid_group.
    const json unknown = {{"group_id", "g"}, {"title", "x"}, {"dictionary_ids", {"nobody"}}};
    EXPECT_EQ(code_of(call("save_group", envelope(unknown))), code::database_error);
    const json bad_id = {{"group_id", "a/b"}, {"title", "x"}, {"dictionary_ids", json::array()}};
    EXPECT_EQ(code_of(call("save_group", envelope(bad_id))), code::invalid_identifier);
}

TEST_F(ListsTest, JobsPageByIdWithACursorWhenMoreFollow) {
    const auto a = data_of("rebuild_search", envelope(nullptr)).get<std::string>();
    wait_finished(a);
    const auto b = data_of("rebuild_search", envelope(nullptr)).get<std::string>();
    wait_finished(b);
    const auto first = data_of("list_jobs", page(std::nullopt, 0));
    ASSERT_EQ(first.at("items").size(), 1u);
    // Paging goes by job id, which need not follow the order of starting, so the expected rows are
    // taken by comparing the two ids.
    const std::string low = std::min(a, b);
    EXPECT_EQ(first.at("items")[0].at("job_id"), low);
    EXPECT_EQ(first.at("next_cursor"), low);
    const auto rest = data_of("list_jobs", page(low, 5));
    EXPECT_EQ(ids(rest.at("items"), "job_id"), std::vector<std::string>{std::max(a, b)});
    EXPECT_TRUE(rest.at("next_cursor").is_null());
}

}  // namespace
}  // namespace wordmere::commands::testing
