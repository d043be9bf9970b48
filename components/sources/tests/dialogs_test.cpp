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
    const std::vector<DialogFilter> expected{{"DSL", {"dsl", "dz"}},
                                             {"MDict", {"mdx", "mdd"}},
                                             {"Upper", {"ZIP"}},
                                             {"Архив ZIP", {"zip"}}};
    EXPECT_EQ(plain.filters(), expected);

    const auto with_zip = module_import_sources_dialog({{dsl}, {zip}});
    ASSERT_EQ(with_zip.filters().size(), 2u);
    EXPECT_EQ(with_zip.filters().back().label, "Zipped DSL");

    const auto page = import_sources_dialog({dsl});
    EXPECT_EQ(page.title_text(), "Выберите словарь и связанные файлы ресурсов");
    EXPECT_EQ(page.filters(), (std::vector<DialogFilter>{{"DSL", {"dsl", "dz"}}}));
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
