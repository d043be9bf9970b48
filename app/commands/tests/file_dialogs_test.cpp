// The file-answered dialog host of test builds: what it records of each dialog, the answers it
// takes (paths, a cancel, a broken answer) and the closing that cancels what is still open.

#include "wordmere/commands/file_dialogs.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::commands {
namespace {

namespace fs = std::filesystem;

class FileDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(g_main_context_acquire(nullptr));
        auto made = storage::create_temp_dir("file-dialogs-", "", 8, fs::temp_directory_path());
        ASSERT_TRUE(made);
        dir.emplace(std::move(*made));
    }
    void TearDown() override {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_main_context_release(nullptr);
    }

    void write_answer(const std::string& text) {
        const fs::path part = dir->path() / "answer.part";
        std::ofstream(part) << text;
        fs::rename(part, dir->path() / "answer.json");
    }

    // Runs the main context until the dialog is answered (at most about ten seconds).
    static void run_until(const bool& answered) {
        for (int i = 0; i < 400 && !answered; ++i)
            g_main_context_iteration(nullptr, TRUE);
    }

    std::vector<nlohmann::json> shown() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(dir->path() / "shown.jsonl");
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

    std::optional<storage::TempDir> dir;
};

TEST_F(FileDialogs, RecordsTheDialogAndAnswersWithTheWrittenFile) {
    struct Case {
        const char* name;
        std::string answer;
        sources::DialogAnswer expected;
    };
    const Case cases[] = {
        {"paths", R"({"paths": ["/a/b.dsl", "/a/b.dsl.files.zip"]})",
         std::vector<fs::path>{"/a/b.dsl", "/a/b.dsl.files.zip"}},
        {"cancel", R"({"paths": null})", std::nullopt},
        {"not an answer", "[1, 2", std::nullopt},
    };
    FileDialogHost host(dir->path());
    for (const auto& c : cases) {
        bool answered = false;
        sources::DialogAnswer got;
        host.show(sources::NativeDialog()
                      .title("Выберите")
                      .filter("Словари", {"dsl", "zip"})
                      .start_folder("/home/u"),
                  sources::DialogKind::files, [&](sources::DialogAnswer a) {
                      got = std::move(a);
                      answered = true;
                  });
        // Nothing is answered before the test writes its answer.
        g_main_context_iteration(nullptr, FALSE);
        EXPECT_FALSE(answered) << c.name;
        write_answer(c.answer);
        run_until(answered);
        ASSERT_TRUE(answered) << c.name;
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_FALSE(fs::exists(dir->path() / "answer.json")) << c.name;
    }
    const auto lines = shown();
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0]["kind"], "files");
    EXPECT_EQ(lines[0]["title"], "Выберите");
    EXPECT_EQ(lines[0]["filters"][0]["label"], "Словари");
    EXPECT_EQ(lines[0]["filters"][0]["extensions"], nlohmann::json({"dsl", "zip"}));
    EXPECT_EQ(lines[0]["start_folder"], "/home/u");
}

TEST_F(FileDialogs, ClosingCancelsTheOpenDialogAndEveryLaterOne) {
    FileDialogHost host(dir->path());
    int cancelled = 0;
    host.show(sources::NativeDialog(), sources::DialogKind::folder,
              [&](sources::DialogAnswer a) { cancelled += a ? 0 : 1; });
    host.close();
    EXPECT_EQ(cancelled, 1);
    host.show(sources::NativeDialog(), sources::DialogKind::file,
              [&](sources::DialogAnswer a) { cancelled += a ? 0 : 1; });
    EXPECT_EQ(cancelled, 2);
    // An answer written after the closing is left for nobody.
    write_answer(R"({"paths": ["/x"]})");
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(fs::exists(dir->path() / "answer.json"));
}

}  // namespace
}  // namespace wordmere::commands
