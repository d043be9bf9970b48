#include "wordmere/sources/clipboard.hpp"

#include <gtest/gtest.h>

#include "wordmere/model/error_codes.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;

constexpr const char* kNotASource = "Нужен абсолютный путь или ссылка HTTP/HTTPS";
constexpr const char* kNotLocal = "Нужен путь к локальному файлу";
constexpr const char* kUnavailable = "Скопируйте путь к файлу или ссылку на словарь";

struct Case {
    std::string text;
    std::optional<ClipboardSource> source;
    std::string_view code = {};
    const char* message = nullptr;
};

ClipboardSource path(const char* p) {
    return ClipboardPaths{{fs::path(p)}};
}
ClipboardSource link(const char* url) {
    return ClipboardLink{url};
}

TEST(ClipboardText, TurnsTextIntoAPathOrALink) {
    const std::vector<Case> cases{
        {"  /home/u/words.dsl  ", path("/home/u/words.dsl")},
        {"\u3000\t/home/u/words.dsl\u00a0\n", path("/home/u/words.dsl")},
        {"file:///home/u/words.dsl", path("/home/u/words.dsl")},
        {"file://localhost/home/u/%D1%81%20x.dsl", path("/home/u/с x.dsl")},
        {"https://example.com/w.zip", link("https://example.com/w.zip")},
        {"HTTP://Example.COM:80/a/../w.zip", link("http://example.com/w.zip")},
        {"https://пример.рф/w.zip", link("https://xn--e1afmkfd.xn--p1ai/w.zip")},
        {"file://server/share/words.dsl", std::nullopt, code::invalid_source, kNotLocal},
        {"file:///home/u/%00.dsl", std::nullopt, code::invalid_source, kNotLocal},
        {"file:///home/u/%zz.dsl", std::nullopt, code::invalid_source, kNotLocal},
        {"https://user@example.com/w.zip", std::nullopt, code::invalid_source, kNotASource},
        {"https://:secret@example.com/w.zip", std::nullopt, code::invalid_source, kNotASource},
        {"ftp://example.com/w.zip", std::nullopt, code::invalid_source, kNotASource},
        {"mailto:someone@example.com", std::nullopt, code::invalid_source, kNotASource},
        {"https://", std::nullopt, code::invalid_source, kNotASource},
        {"words.dsl", std::nullopt, code::invalid_source, kNotASource},
        {"   ", std::nullopt, code::invalid_source, kNotASource},
        {"/" + std::string(16'383, 'a'), ClipboardPaths{{"/" + std::string(16'383, 'a')}}},
        {"/" + std::string(16'384, 'a'), std::nullopt, code::clipboard_unavailable, kUnavailable},
        {"/home/\xff", std::nullopt, code::clipboard_unavailable, kUnavailable},
        {std::string("/home/u/a.dsl\0tail", 18), path("/home/u/a.dsl")},
    };
    for (const auto& c : cases) {
        const auto got = clipboard_text_source(c.text);
        const std::string shown = c.text.substr(0, 60);
        if (c.source) {
            ASSERT_TRUE(got) << shown << ": " << got.error().to_text();
            EXPECT_EQ(*got, *c.source) << shown;
        } else {
            ASSERT_FALSE(got) << shown;
            EXPECT_EQ(got.error().code, c.code) << shown;
            EXPECT_EQ(got.error().message, c.message) << shown;
        }
    }
}

class FakeClipboard final : public ClipboardReader {
  public:
    std::optional<std::vector<fs::path>> files;
    std::optional<std::string> words;
    std::optional<std::vector<fs::path>> file_list() override { return files; }
    std::optional<std::string> text() override { return words; }
};

TEST(Clipboard, AFileListWinsAndAnEmptyOneFallsBackToText) {
    FakeClipboard clipboard;
    clipboard.files = std::vector<fs::path>{"/a/words.dsl", "/a/words.ann"};
    clipboard.words = "https://example.com/w.zip";
    EXPECT_EQ(clipboard_import_source(clipboard),
              (ClipboardSource{ClipboardPaths{{"/a/words.dsl", "/a/words.ann"}}}));

    clipboard.files = std::vector<fs::path>{};
    EXPECT_EQ(clipboard_import_source(clipboard),
              (ClipboardSource{ClipboardLink{"https://example.com/w.zip"}}));

    clipboard.files.reset();
    clipboard.words.reset();
    const auto nothing = clipboard_import_source(clipboard);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().code, code::clipboard_unavailable);
}

}  // namespace
}  // namespace wordmere::sources
