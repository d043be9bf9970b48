// The resources and annotation found beside a DSL dictionary picked alone, and a resource folder
// staged as an archive of our own.

#include "wordmere/sources/dsl_companions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/names.hpp"
#include "wordmere/sources/zip_sources.hpp"
#include "zip_maker.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::TempFolder;
using storage::testing::write_file;
using testing::read_zip;
using testing::ReadMember;

// Both endings are recognised in any letter case and only the ending is cut, so the rest keeps its
// own case and dots: "EN-RU.DSL.DZ" gives "EN-RU" and "a.b.dsl" gives "a.b". A name that would end
// up empty, as with ".dsl", is refused, and so is a ".dz" without ".dsl" before it.
TEST(DslCompanions, TheNameOfADslFile) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"en-ru.dsl", "en-ru"},      {"en-ru.dsl.dz", "en-ru"},  {"EN-RU.DSL.DZ", "EN-RU"},
        {"a.b.dsl", "a.b"},          {"en-ru.dz", std::nullopt}, {".dsl", std::nullopt},
        {"en-ru.ann", std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(dsl_name_of(name), expected) << name;
}

// One folder layout per case: the files (a trailing "/" makes a folder, "->" a link to a file
// outside, "archive.zip:member" a real archive holding that member), the dictionary picked, and
// what is found beside it.
TEST(DslCompanions, FoundWhereDslDictionariesKeepThem) {
    // The names are relative to the folder made for the case. An optional left empty demands that
    // nothing of that kind is found, so a case also fails on a companion it does not list.
    struct Case {
        const char* name;
        std::vector<std::string> layout;
        std::string dictionary;
        std::optional<std::string> archive, folder, annotation;
    };
    // A plain entry is written as the single byte "x", so "en-ru.dsl.files.zip" without a member
    // is no readable archive and is still expected to be found by its name. Where the member list
    // of a real archive shows a dictionary, the search goes on to the next archive name, and finds
    // no archive when both names are ruled out.
    const Case cases[] = {
        {"the dictionary's own resource archive",
         {"en-ru.dsl", "en-ru.dsl.files.zip"},
         "en-ru.dsl",
         "en-ru.dsl.files.zip",
         {},
         {}},
        {"the first of the two archive names",
         {"en-ru.dsl", "en-ru.files.zip", "en-ru.dsl.files.zip"},
         "en-ru.dsl",
         "en-ru.dsl.files.zip",
         {},
         {}},
        {"the archive named for the files",
         {"en-ru.dsl", "en-ru.zip", "en-ru.files.zip"},
         "en-ru.dsl",
         "en-ru.files.zip",
         {},
         {}},
        {"a plain archive name only when picked",
         {"en-ru.dsl", "en-ru.zip:sounds/a.wav"},
         "en-ru.dsl",
         {},
         {},
         {}},
        {"resources in a real archive",
         {"en-ru.dsl", "en-ru.dsl.files.zip:pictures/a.png"},
         "en-ru.dsl",
         "en-ru.dsl.files.zip",
         {},
         {}},
        {"an archive holding a dictionary is no resource archive",
         {"en-ru.dsl", "en-ru.dsl.files.zip:copy/en-ru.dsl", "en-ru.files.zip:pictures/a.png"},
         "en-ru.dsl",
         "en-ru.files.zip",
         {},
         {}},
        {"nor is one holding an MDX or a compressed DSL dictionary",
         {"en-ru.dsl", "en-ru.dsl.files.zip:EN-RU.MDX", "en-ru.files.zip:a\\b.DSL.DZ",
          "en-ru.dsl.files/"},
         "en-ru.dsl",
         {},
         "en-ru.dsl.files",
         {}},
        {"a compressed dictionary and its annotation",
         {"en-ru.dsl.dz", "en-ru.dsl.files.zip", "en-ru.ann"},
         "en-ru.dsl.dz",
         "en-ru.dsl.files.zip",
         {},
         "en-ru.ann"},
        {"the resource folder",
         {"en-ru.dsl", "en-ru.dsl.files/"},
         "en-ru.dsl",
         {},
         "en-ru.dsl.files",
         {}},
        {"an archive and a folder both",
         {"en-ru.dsl", "en-ru.dsl.files/", "en-ru.files.zip"},
         "en-ru.dsl",
         "en-ru.files.zip",
         "en-ru.dsl.files",
         {}},
        {"names in another letter case",
         {"EN-RU.DSL", "en-ru.DSL.Files.ZIP", "En-Ru.Ann"},
         "EN-RU.DSL",
         "en-ru.DSL.Files.ZIP",
         {},
         "En-Ru.Ann"},
        {"links are never followed",
         {"en-ru.dsl", "en-ru.dsl.files.zip->", "en-ru.ann->"},
         "en-ru.dsl",
         {},
         {},
         {}},
        {"a folder under an archive's name",
         {"en-ru.dsl", "en-ru.files.zip/"},
         "en-ru.dsl",
         {},
         {},
         {}},
        {"other dictionaries' files",
         {"en-ru.dsl", "en-ru2.zip", "ru-en.dsl.files.zip", "x.ann"},
         "en-ru.dsl",
         {},
         {},
         {}},
        {"not a DSL file", {"en-ru.txt", "en-ru.zip"}, "en-ru.txt", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder outside;
        // The links point at a regular file that exists, so a link is passed over for being a link
        // and not for leading nowhere.
        write_file(outside / "target", "elsewhere");
        TempFolder user;
        for (const auto& entry : c.layout) {
            // Only a slash at the very end makes a folder, so "en-ru.dsl.files.zip:copy/en-ru.dsl"
            // still reaches the archive branch.
            if (entry.ends_with("/")) {
                fs::create_directory(user / entry.substr(0, entry.size() - 1));
            } else if (entry.ends_with("->")) {
                fs::create_symlink(outside / "target", user / entry.substr(0, entry.size() - 2));
            } else if (const auto colon = entry.find(':'); colon != std::string::npos) {
                // The first colon parts the archive from its member: "en-ru.zip:sounds/a.wav"
                // makes en-ru.zip with the one member sounds/a.wav.
                testing::make_zip(user / entry.substr(0, colon), {{entry.substr(colon + 1), "x"}});
            } else {
                write_file(user / entry, "x");
            }
        }
        const auto at = [&](const std::optional<std::string>& name) -> std::optional<fs::path> {
            if (!name) return std::nullopt;
            return user / *name;
        };
        EXPECT_EQ(find_dsl_companions(user / c.dictionary),
                  (DslCompanions{at(c.archive), at(c.folder), at(c.annotation)}));
    }
}

// Companions go after the picked paths. A kind the user already supplied is left out while the
// other is still added: with mine.zip picked, only en-ru.ann joins. With two dictionaries, or an
// archive alone, the paths stay as they were.
TEST(DslCompanions, AddedToTheSelectionUnlessTheUserPickedTheirKind) {
    TempFolder user;
    for (const auto* name :
         {"en-ru.dsl", "en-ru.dsl.files.zip", "en-ru.ann", "ru-en.dsl", "mine.zip"})
        write_file(user / name, "x");
    // A picked folder counts as resources just as a picked archive does, so choosing this one
    // keeps en-ru.dsl.files.zip out.
    fs::create_directory(user / "pictures");
    const auto is_dsl = [](std::string_view name) { return has_extension(name, "dsl"); };
    struct Case {
        const char* name;
        std::vector<std::string> picked;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"the dictionary alone", {"en-ru.dsl"}, {"en-ru.dsl", "en-ru.dsl.files.zip", "en-ru.ann"}},
        {"an archive of the user's own",
         {"en-ru.dsl", "mine.zip"},
         {"en-ru.dsl", "mine.zip", "en-ru.ann"}},
        {"a folder of the user's own",
         {"en-ru.dsl", "pictures"},
         {"en-ru.dsl", "pictures", "en-ru.ann"}},
        {"the annotation picked",
         {"en-ru.ann", "en-ru.dsl"},
         {"en-ru.ann", "en-ru.dsl", "en-ru.dsl.files.zip"}},
        {"two dictionaries", {"en-ru.dsl", "ru-en.dsl"}, {"en-ru.dsl", "ru-en.dsl"}},
        {"the archive alone", {"en-ru.dsl.files.zip"}, {"en-ru.dsl.files.zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> picked;
        for (const auto& name : c.picked)
            picked.push_back(user / name);
        auto selection = new_working_selection(picked);
        add_dsl_companions(selection, is_dsl);
        std::vector<fs::path> expected;
        for (const auto& name : c.after)
            expected.push_back(user / name);
        EXPECT_EQ(selection.paths, expected);
        // The two lists have to grow together, so that a companion found later has a display path
        // as well.
        EXPECT_EQ(selection.display_paths, expected);
        // A second pass (a selection back from a password prompt) adds nothing more.
        add_dsl_companions(selection, is_dsl);
        EXPECT_EQ(selection.paths, expected);
    }
}

// Every call stages with the number 3 and an open session. Link targets lie in outside_, apart
// from the other two folders, so their content could get in only through a link.
class FolderStaging : public ::testing::Test {
  protected:
    // The outer result carries a refusal, while the inner optional is empty when the folder has no
    // regular file to stage. A caller has to check both before using the archive.
    model::Result<std::optional<StagedArchive>> stage(const fs::path& folder) {
        return stage_folder_source(folder, staging_.path(), 3, closed_);
    }
    TempFolder user_, staging_, outside_;
    SessionClosedFlag closed_{false};
};

TEST_F(FolderStaging, EveryRegularFileUnderItsPathAndNothingElse) {
    const fs::path folder = user_ / "en-ru.dsl.files";
    fs::create_directories(folder / "sounds" / "deep");
    write_file(folder / "cat.png", "png bytes");
    write_file(folder / "sounds" / "deep" / "meow.wav", "wav bytes");
    write_file(outside_ / "secret", "not to be read");
    // Followed, the first link would add a member link.png and the second would add escape/secret.
    // The exact member list below rules out both.
    fs::create_symlink(outside_ / "secret", folder / "link.png");
    fs::create_directory_symlink(outside_.path(), folder / "escape");
    auto staged = stage(folder);
    ASSERT_TRUE(staged) << staged.error().to_text();
    ASSERT_TRUE(*staged);
    EXPECT_EQ((*staged)->path, staging_.path() / "folder-3.zip");
    auto members = (*staged)->member_names;
    // Directory iteration has no specified order, so the names here and the members read back are
    // sorted first; cat.png then comes before the sound.
    std::ranges::sort(members);
    EXPECT_EQ(members, (std::vector<std::string>{"cat.png", "sounds/deep/meow.wav"}));
    auto read = read_zip((*staged)->path);
    std::ranges::sort(read, {}, &ReadMember::name);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].data, "png bytes");
    EXPECT_EQ(read[1].data, "wav bytes");
    EXPECT_EQ(read[1].compression, ZIP_CM_STORE);
}

TEST_F(FolderStaging, RefusedAndEmptyFolders) {
    fs::create_directory(user_ / "empty");
    fs::create_directory(user_ / "only-links");
    write_file(outside_ / "secret", "x");
    fs::create_symlink(outside_ / "secret", user_ / "only-links" / "a.png");
    fs::create_directory_symlink(outside_.path(), user_ / "linked");
    fs::path deep = user_ / "deep";
    // The loop nests 34 folders below the one staged, so a.png lies too deep. The whole folder is
    // then refused with archive_limit, not staged without that file.
    for (int i = 0; i < 34; ++i)
        deep /= "d";
    fs::create_directories(deep);
    write_file(deep / "a.png", "x");

    // Having nothing to stage is a success with an empty optional, not an error, and a folder
    // whose only entry is a link counts as empty too.
    for (const auto* name : {"empty", "only-links"}) {
        auto staged = stage(user_ / name);
        ASSERT_TRUE(staged) << name;
        EXPECT_FALSE(*staged) << name;
    }
    // The folder handed in may not be a link itself, though its target is an ordinary folder.
    auto linked = stage(user_ / "linked");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, code::invalid_source);
    auto too_deep = stage(user_ / "deep");
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().code, code::archive_limit);
    // Neither the refusals nor the empty results leave an archive behind, not even a partly
    // written one.
    EXPECT_TRUE(fs::is_empty(staging_.path()));
}

}  // namespace
}  // namespace wordmere::sources
