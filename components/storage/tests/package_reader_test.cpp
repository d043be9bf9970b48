/*
 * Checks what PackageReader agrees to open, what its queries return and how resource files are
 * located. The tests write a package with DirectPackage, close it so that it is complete on disk,
 * then open it by folder. Broken rows are planted with plain SQL before closing, while damage to
 * files is done afterwards. Results and failures both come back as values, and expect_error
 * compares the failures by code and, where given, by message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

namespace fs = std::filesystem;
using testing::DirectPackage;
using testing::sample_entry;
using testing::TempFolder;
using testing::write_file;

// Has the form of a resource id but belongs to no resource here, so a lookup gets past the form
// check and ends in "not found".
const std::string kResourceId(64, 'a');

// Without a message just the code is compared.
void expect_error(const AppError& e, std::string_view code, const char* message = nullptr) {
    EXPECT_EQ(e.code, code);
    if (message != nullptr) {
        EXPECT_EQ(e.message, message);
    }
}

// Two entries and one resource, closed before the path is handed out. The manifest check in
// ConnectionIsReadOnly counts on the two entries.
fs::path small_package(const TempFolder& dir, const std::string& name = "pkg") {
    DirectPackage p(dir / name);
    p.add_entry(sample_entry("a", "alpha"));
    p.add_entry(sample_entry("b", "beta"));
    p.add_resource("img/Cat.PNG", "meow");
    p.close();
    return dir / name;
}

TEST(PackageReaderOpen, RefusesWhatIsNotAFinishedPackage) {
    // Damage is applied to a finished package, so each case departs from a sound one in the way
    // its name says. A null message leaves the text unchecked.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string_view code;
        const char* message;
    };
    // The cases go from the kind of the files, through leftover journals, to the manifest's
    // contents. For journals the name alone counts: an empty WAL file is refused, and so is a
    // folder called content.sqlite-journal.
    const Case cases[] = {
        {"manifest is a folder",
         [](const fs::path& p) {
             // The file has to go first, since a folder can't be created under a name that is
             // taken.
             fs::remove(p / "manifest.json");
             fs::create_directory(p / "manifest.json");
         },
         model::code::unsafe_resource_path, "Ожидался обычный файл внутри пакета"},
        {"content is a link",
         [](const fs::path& p) {
             // The link leads to the same intact database in the same folder, so it is refused for
             // being a link and not for its contents or target.
             fs::rename(p / "content.sqlite", p / "real.sqlite");
             fs::create_symlink("real.sqlite", p / "content.sqlite");
         },
         model::code::unsafe_resource_path, "Ожидался обычный файл внутри пакета"},
        {"content is a FIFO",
         [](const fs::path& p) {
             fs::remove(p / "content.sqlite");
             // An ordinary blocking open of a FIFO for reading waits for a writer, and here none
             // comes. The kind of file must therefore be settled without such an open, or the test
             // would hang.
             ASSERT_EQ(::mkfifo((p / "content.sqlite").c_str(), 0600), 0);
         },
         model::code::unsafe_resource_path, "Ожидался обычный файл внутри пакета"},
        {"empty WAL file", [](const fs::path& p) { write_file(p / "content.sqlite-wal", ""); },
         model::code::invalid_package, "Пакет словаря содержит незавершённый журнал SQLite"},
        {"journal folder",
         [](const fs::path& p) { fs::create_directory(p / "content.sqlite-journal"); },
         model::code::invalid_package, "Пакет словаря содержит незавершённый журнал SQLite"},
        {"no manifest", [](const fs::path& p) { fs::remove(p / "manifest.json"); },
         model::code::file_not_found, nullptr},
        {"schema version 2",
         [](const fs::path& p) {
             auto text = testing::read_file(p / "manifest.json");
             // 19 is the length of the searched text, quotes, space and digit included. If the
             // fixture wrote it differently, find would return npos and replace would throw, so
             // the case can't pass on an unchanged manifest.
             text.replace(text.find("\"schema_version\": 1"), 19, "\"schema_version\": 2");
             write_file(p / "manifest.json", text);
         },
         model::code::unsupported_package_version, "Версия пакета не поддерживается"},
        {"trailing garbage",
         [](const fs::path& p) {
             // The JSON value is still complete; the failure comes from what follows it, so
             // parsing must account for the whole file.
             write_file(p / "manifest.json", testing::read_file(p / "manifest.json") + " x");
         },
         model::code::invalid_data, "Некорректные данные пакета или API"},
        {"identifier with a slash",
         [](const fs::path& p) {
             auto text = testing::read_file(p / "manifest.json");
             text.replace(text.find("\"dict\""), 6, "\"di/ct\"");
             write_file(p / "manifest.json", text);
             // Checked before the database is opened: a broken database does not matter.
             write_file(p / "content.sqlite", "not a database");
         },
         model::code::invalid_identifier, "Некорректный идентификатор пакета"},
    };
    // A fresh package for each case keeps one damage from hiding another.
    for (const auto& c : cases) {
        TempFolder dir;
        const auto folder = small_package(dir);
        c.damage(folder);
        auto r = PackageReader::open(folder);
        // Stops here on success, because error() may not be called on a result that holds a value.
        ASSERT_FALSE(r.has_value()) << c.name;
        expect_error(r.error(), c.code, c.message);
    }
}

TEST(PackageReaderOpen, ConnectionIsReadOnly) {
    TempFolder dir;
    auto reader = PackageReader::open(small_package(dir));
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(reader->manifest().entries, 2u);
    EXPECT_EQ(reader->manifest().package.dictionary_id, "dict");
    EXPECT_FALSE(reader->connection().execute_batch("DELETE FROM entries").has_value());
    // SQLite lets a connection that is merely opened read-only create temporary tables, as they
    // live outside the file. Refusing this one takes a stricter setting than the open flag.
    EXPECT_FALSE(reader->connection().execute_batch("CREATE TEMP TABLE t(x)").has_value());
}

TEST(PackageReaderQueries, EntriesAndPages) {
    TempFolder dir;
    DirectPackage p(dir / "pkg");
    const auto parent = p.add_entry(sample_entry("p", "parent"));
    // With the parent at source order 0, the children take 1 to 299 and the broken entry added
    // afterwards takes 300.
    for (int i = 0; i < 299; ++i) {
        p.add_entry(sample_entry("c" + std::to_string(i), "child", "p"), "", parent);
    }
    p.add_entry(sample_entry("bad", "bad"), "bad-entry");
    // Still valid JSON, but not an entry. The row is found and its decoding fails, which is why
    // loading it gives invalid_data and not entry_not_found.
    p.sql("UPDATE entries SET data='{\"html\":\"x\"}' WHERE entry_id='bad-entry'");
    p.close();
    auto reader = PackageReader::open(dir / "pkg");
    ASSERT_TRUE(reader.has_value());

    auto one = reader->load_entry(parent);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->entry_id, parent);
    EXPECT_EQ(one->source_order, 0);
    EXPECT_FALSE(one->parent_id.has_value());
    // The whole entry survives the trip through the database, not just the columns checked above.
    EXPECT_EQ(one->entry, sample_entry("p", "parent"));
    expect_error(reader->load_entry("missing").error(), model::code::entry_not_found,
                 "Статья не найдена");
    expect_error(reader->load_entry("bad-entry").error(), model::code::invalid_data);

    // The page size is brought into the range 1 to 256: 0 becomes 1 here, and 1000 becomes 256
    // below.
    EXPECT_EQ(reader->entries_page(std::nullopt, 0)->size(), 1u);
    // This page covers orders 0 to 255 and so stays clear of the broken row at 300.
    auto page = reader->entries_page(std::nullopt, 1000);
    ASSERT_EQ(page->size(), 256u);
    EXPECT_EQ(page->front().source_order, 0);
    EXPECT_EQ(page->at(1).parent_id, std::optional<std::string>(parent));
    // The cursor is exclusive: after 297 come 298 and 299.
    auto last = reader->entries_page(std::int64_t{297}, 2);
    ASSERT_EQ(last->size(), 2u);
    EXPECT_EQ(last->back().source_order, 299);
    // Going past the last row is an empty page, not an error.
    EXPECT_TRUE(reader->entries_page(std::int64_t{300}, 10)->empty());
    // A page that holds a broken row fails whole.
    expect_error(reader->entries_page(std::int64_t{298}, 10).error(), model::code::invalid_data);
}

TEST(PackageReaderQueries, HeadwordMatches) {
    TempFolder dir;
    DirectPackage p(dir / "pkg");
    // 60 entries share one headword, more than a single lookup returns.
    for (int i = 0; i < 60; ++i)
        p.add_entry(sample_entry("s" + std::to_string(i), "same"));
    auto twice = sample_entry("t", "Twice");
    // Both headwords have the normalized form "twice", so two rows match one entry. The lookup
    // must still give that entry once, with its primary spelling.
    twice.headwords = {{"Twice", "twice", model::HeadwordKind::primary},
                       {"twice", "twice", model::HeadwordKind::alternate}};
    const auto twice_id = p.add_entry(twice, "ffffffff-0000-4000-8000-000000000000");
    p.close();
    auto reader = PackageReader::open(dir / "pkg");
    // The limit is held between 1 and 51: 100 yields 51 of the 60 matches, and 0 yields one.
    EXPECT_EQ(reader->find_entries_by_headword("same", 100)->size(), 51u);
    EXPECT_EQ(reader->find_entries_by_headword("same", 0)->size(), 1u);
    auto matches = reader->find_entries_by_headword("twice", 10).value();
    EXPECT_EQ(matches, (std::vector<HeadwordMatch>{{twice_id, "Twice"}}));
    // The second argument is compared with its case: "Twice" is a spelling the entry has, "TWICE"
    // is not, though the normalized form given is the same.
    EXPECT_EQ(reader->find_entries_by_headword_in("twice", "Twice", 10)->size(), 1u);
    EXPECT_EQ(reader->find_entries_by_headword_in("twice", "TWICE", 10)->size(), 0u);
    EXPECT_TRUE(reader->find_entries_by_headword("nothing", 10)->empty());
    auto ordered = reader->find_entries_by_headword("same", 51).value();
    // The headwords are all equal here, so the order rests on the entry id.
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end(),
                               [](auto& a, auto& b) { return a.entry_id < b.entry_id; }));
}

TEST(PackageReaderQueries, Resources) {
    TempFolder dir;
    DirectPackage p(dir / "pkg");
    p.add_entry(sample_entry("a", "alpha"));
    const auto cat = p.add_resource("img/Cat.PNG", "meow");
    // The key is stored with "e" followed by a combining accent, while the lookup below uses the
    // single composed letter and a capital extension. Both must end up as the same lookup key.
    const auto cafe = p.add_resource("Cafe\xcc\x81.wav", "sound");
    // Written as SQL because the size is set to -1, which no real file content would give.
    p.sql("INSERT INTO resources VALUES('\\neg','\\neg','" + std::string(64, 'b') + "','x',-1,'" +
          std::string(64, 'b') + "')");
    p.close();
    auto reader = PackageReader::open(dir / "pkg");
    // Case, the kind of slash and a missing leading separator make no difference to the lookup;
    // the key that comes back keeps its stored spelling.
    auto found = reader->find_resource_by_key("IMG\\cat.png").value();
    ASSERT_TRUE(found.has_value());
    // 4 is the length of "meow". The last field equals the id, so a resource is named by the
    // digest of its bytes.
    EXPECT_EQ(*found, (PackageResource{cat, "\\img\\Cat.PNG", "image/png", 4, cat}));
    EXPECT_TRUE(reader->find_resource_by_key("\\img/cat.png")->has_value());
    EXPECT_EQ(reader->find_resource_by_key("caf\xc3\xa9.WAV").value()->resource_id, cafe);
    // A key that isn't there is a successful, empty answer, whereas an unknown id below is an
    // error.
    EXPECT_FALSE(reader->find_resource_by_key("img/dog.png")->has_value());
    // A ".." step is refused outright and not resolved to "cat.png".
    expect_error(reader->find_resource_by_key("img/../cat.png").error(),
                 model::code::unsafe_resource_path, "Недопустимый путь ресурса");
    EXPECT_EQ(reader->resource_by_id(cat)->key, "\\img\\Cat.PNG");
    expect_error(reader->resource_by_id(kResourceId).error(), model::code::resource_not_found,
                 "Ресурс не найден");
    // A negative size is no size.
    expect_error(reader->resource_by_id(std::string(64, 'b')).error(), model::code::database_error);
    expect_error(reader->find_resource_by_key("\\neg").error(), model::code::database_error);
    // One bad row fails the whole list, although the rows of the two real resources are sound.
    expect_error(reader->all_resources().error(), model::code::database_error);
}

TEST(PackageReaderQueries, AllResourcesByKey) {
    TempFolder dir;
    DirectPackage p(dir / "pkg");
    p.add_entry(sample_entry("a", "alpha"));
    // Added in reverse, so that the order of insertion can't pass for the order by key.
    p.add_resource("b.png", "1");
    p.add_resource("a.png", "2");
    p.close();
    auto reader = PackageReader::open(dir / "pkg");
    auto all = reader->all_resources().value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].key, "\\a.png");
    EXPECT_EQ(all[1].key, "\\b.png");
}

TEST(ResolveResourceFile, StaysInsideThePackage) {
    TempFolder dir;
    DirectPackage p(dir / "pkg");
    p.add_entry(sample_entry("a", "alpha"));
    const auto id = p.add_resource("a.png", "bytes");
    p.close();
    const fs::path folder = dir / "pkg";
    // This reader stays open while the files are changed below, so the checks have to look at the
    // disk at each call and can't rely on what held at opening.
    auto reader = PackageReader::open(folder);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(resolve_package_resource_file(*reader, id).value(), folder / "resources" / id);
    auto opened = open_package_resource(*reader, id);
    ASSERT_TRUE(opened.has_value());
    char buffer[16];
    // Reading reports the bytes it got, 5 of the 16 asked for. The buffer isn't terminated, so the
    // string below is built with that length.
    EXPECT_EQ(opened->read(buffer, sizeof buffer).value(), 5u);
    EXPECT_EQ(std::string(buffer, 5), "bytes");

    // One character short, one too many, a capital and a slash: the form is judged before any
    // lookup, hence an unsafe path and not a missing resource.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'),
                                   std::string(63, 'a') + "A", std::string(63, 'a') + "/"}) {
        expect_error(resolve_package_resource_file(*reader, bad).error(),
                     model::code::unsafe_resource_path, "Некорректный идентификатор ресурса");
    }
    expect_error(resolve_package_resource_file(*reader, kResourceId).error(),
                 model::code::resource_not_found);

    // The file as a link, then as a FIFO.
    const fs::path file = folder / "resources" / id;
    // The real bytes move outside the package and are linked back, so the content is right and the
    // link alone is at fault.
    fs::rename(file, dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", file);
    expect_error(resolve_package_resource_file(*reader, id).error(),
                 model::code::unsafe_resource_path, "Ожидался обычный файл внутри пакета");
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    expect_error(resolve_package_resource_file(*reader, id).error(),
                 model::code::unsafe_resource_path, "Ожидался обычный файл внутри пакета");
    // The real file returns to its place, so that in the next check the size is the one thing
    // wrong: 12 bytes against the 5 recorded.
    fs::remove(file);
    fs::rename(dir / "elsewhere", file);
    // A file of another size than its row says is not served.
    write_file(file, "longer bytes");
    expect_error(open_package_resource(*reader, id).error(), model::code::checksum_mismatch);

    // The resources folder as a link.
    fs::rename(folder / "resources", dir / "res");
    // Seen through the link the file is still a regular one, so looking at the file alone would
    // not notice; the folder is checked for itself.
    fs::create_directory_symlink(dir / "res", folder / "resources");
    expect_error(resolve_package_resource_file(*reader, id).error(),
                 model::code::unsafe_resource_path, "Каталог ресурсов не может быть ссылкой");
}

}  // namespace
}  // namespace wordmere::storage
