#include <gtest/gtest.h>

#include "wordmere/sources/dialogs.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;

// Answers every dialog with what the test set, and remembers what it was asked to show.
class FakeHost final : public DialogHost {
  public:
    DialogAnswer answer;
    std::optional<DialogKind> shown;
    std::string title;

    void show(const NativeDialog& dialog, DialogKind kind, DialogCallback done) override {
        shown = kind;
        title = dialog.title_text();
        done(answer);
    }
};

TEST(Dialogs, ModulePickerAddsZipUnlessAnImporterListsIt) {
    const contracts::SourceFilter dsl{"DSL", {"dsl", "dz"}, true};
    const contracts::SourceFilter mdx{"MDict", {"mdx", "mdd"}, true};
    const contracts::SourceFilter upper{"Upper", {"ZIP"}, false};
    const contracts::SourceFilter zip{"Zipped DSL", {"zip"}, false};

    const auto plain = module_import_sources_dialog({{dsl}, {mdx, upper}});
    EXPECT_EQ(plain.title_text(), "Выберите словарь и связанные файлы");
    const std::vector<DialogFilter> expected{
        {"Словари и связанные файлы", {"dsl", "dz", "mdx", "mdd", "ZIP", "zip"}},
        {"DSL", {"dsl", "dz"}},
        {"MDict", {"mdx", "mdd"}},
        {"Upper", {"ZIP"}},
        {"Архив ZIP", {"zip"}}};
    EXPECT_EQ(plain.filters(), expected);
    EXPECT_FALSE(plain.starting_folder());

    const auto with_zip = module_import_sources_dialog({{dsl}, {zip}}, "/home/u/Words");
    ASSERT_EQ(with_zip.filters().size(), 3u);
    EXPECT_EQ(with_zip.filters().back().label, "Zipped DSL");
    EXPECT_EQ(with_zip.starting_folder(), fs::path("/home/u/Words"));

    const auto page = import_sources_dialog({dsl});
    EXPECT_EQ(page.title_text(), "Выберите словарь и связанные файлы ресурсов");
    EXPECT_EQ(page.filters(),
              (std::vector<DialogFilter>{{"Словари и связанные файлы", {"dsl", "dz"}},
                                         {"DSL", {"dsl", "dz"}}}));
}

// The first entry shows a dictionary and its companions together: every extension once, in the
// order the importers list them, whichever filter (primary or not) lists it.
TEST(Dialogs, TheFirstEntryListsEveryExtensionOfTheImporters) {
    const contracts::SourceFilter dsl{"Словари DSL", {"dsl", "dz"}, true};
    const contracts::SourceFilter dsl_more{"Аннотации и ресурсы DSL", {"ann", "zip"}, false};
    const contracts::SourceFilter mdx{"Словари MDict", {"mdx"}, true};
    const contracts::SourceFilter mdx_more{"Ресурсы и стили MDict", {"mdd", "css"}, false};
    struct Case {
        const char* name;
        std::vector<std::vector<contracts::SourceFilter>> importers;
        std::vector<std::string> first;
        std::size_t entries;
    };
    const Case cases[] = {
        {"both starter importers",
         {{dsl, dsl_more}, {mdx, mdx_more}},
         {"dsl", "dz", "ann", "zip", "mdx", "mdd", "css"},
         5},
        {"a zip of its own last", {{mdx, mdx_more}}, {"mdx", "mdd", "css", "zip"}, 4},
        {"an extension twice", {{dsl, dsl_more}, {dsl_more}}, {"dsl", "dz", "ann", "zip"}, 4},
    };
    for (const auto& c : cases) {
        const auto dialog = module_import_sources_dialog(c.importers);
        ASSERT_EQ(dialog.filters().size(), c.entries) << c.name;
        EXPECT_EQ(dialog.filters().front().label, kAllSourcesFilterLabel) << c.name;
        EXPECT_EQ(dialog.filters().front().extensions, c.first) << c.name;
    }
    // No importer filters at all: only the archive entry, and no empty first entry.
    EXPECT_EQ(import_sources_dialog({}).filters(), std::vector<DialogFilter>{});
}

TEST(Dialogs, StartingFoldersAndAnswers) {
    EXPECT_FALSE(export_folder_dialog({}).starting_folder());
    EXPECT_EQ(working_folder_dialog("/home/u/Words").starting_folder(), fs::path("/home/u/Words"));
    EXPECT_EQ(core_descriptor_dialog().filters(),
              (std::vector<DialogFilter>{{"Подписанный descriptor", {"json"}}}));

    FakeHost host;
    host.answer = std::vector<fs::path>{"/a/words.dsl", "/a/words.ann"};
    std::optional<std::vector<fs::path>> files;
    import_sources_dialog({}).choose_files(host, [&](auto picked) { files = std::move(picked); });
    EXPECT_EQ(host.shown, DialogKind::files);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 2u);

    host.answer.reset();
    bool answered = false;
    resource_folder_dialog().choose_folder(host, [&](std::optional<fs::path> picked) {
        answered = true;
        EXPECT_FALSE(picked);
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(host.shown, DialogKind::folder);
    EXPECT_EQ(host.title, "Выберите папку ресурсов");
}

}  // namespace
}  // namespace wordmere::sources
