#include "wordmere/sources/download.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "wordmere/base/thread.hpp"

#include "wordmere/model/codes/sources.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/net_testing/https_server.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using namespace std::chrono_literals;
using net_testing::HttpsServer;
using net_testing::Reply;
using storage::testing::read_file;
using storage::testing::TempFolder;

base::Url url(const std::string& text) {
    return base::parse_url(text).value();
}

net::Response answer(const std::string& address, std::optional<std::string> disposition) {
    net::Response head;
    head.status = 200;
    head.url = url(address);
    if (disposition) head.headers.push_back({"Content-Disposition", *disposition});
    return head;
}

TEST(DownloadName, HeadersThenAddressThenFallback) {
    struct Case {
        const char* disposition;  // nullptr: no header
        const char* address;
        const char* name;
    };
    const Case cases[] = {
        {"attachment; filename=\"plain.zip\"; filename*=UTF-8''%D1%81%D0%BB%D0%BE%D0%B2.zip",
         "https://h/x/addr.zip", "слов.zip"},
        {"attachment; filename=\"words.zip\"", "https://h/addr.zip", "words.zip"},
        {"attachment; FILENAME=words.zip", "https://h/addr.zip", "words.zip"},
        {"attachment; filename=\"../evil.zip\"", "https://h/addr.zip", "addr.zip"},
        {"attachment; filename=\"a/b.zip\"", "https://h/addr.zip", "addr.zip"},
        {"attachment; filename=..", "https://h/addr.zip", "addr.zip"},
        {"attachment; filename*=iso-8859-1''x.zip; filename=good.zip", "https://h/a", "good.zip"},
        {"attachment; filename*=utf-8''a%2Fb.zip; filename=good.zip", "https://h/addr.zip",
         "addr.zip"},
        {"attachment; filename*=UTF-8''%FF.zip; filename=good.zip", "https://h/a", "good.zip"},
        {"attachment; filename=\"\xc3\xa9.zip\"", "https://h/addr.zip", "addr.zip"},
        {"inline", "https://h/dir/big%20dict.zip?x=1", "big dict.zip"},
        {nullptr, "https://h/dir/", "dictionary.zip"},
        {nullptr, "https://h", "dictionary.zip"},
        {nullptr, "https://h/%FF%FE", "dictionary.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition ? c.disposition : c.address);
        auto head = answer(
            c.address, c.disposition ? std::optional<std::string>(c.disposition) : std::nullopt);
        EXPECT_EQ(download_file_name(head), c.name);
    }
    EXPECT_TRUE(is_filename_parameter("FileName"));
    EXPECT_FALSE(is_filename_parameter("filename*"));
}

TEST(DownloadRedirect, FollowsFourWebHopsWithoutCredentialsOrDowngrades) {
    struct Case {
        const char* first;
        std::size_t previous;
        const char* next;
        bool follows;
    };
    const Case cases[] = {
        {"https://a.example/x", 1, "https://b.example/y", true},
        {"http://a.example/x", 4, "https://b.example/y", true},
        {"http://a.example/x", 1, "http://b.example/y", true},
        {"https://a.example/x", 5, "https://b.example/y", false},  // the fifth
        {"https://a.example/x", 1, "ftp://b.example/y", false},
        {"https://a.example/x", 1, "file:///etc/passwd", false},
        {"https://a.example/x", 1, "https://me@b.example/y", false},
        {"https://a.example/x", 1, "https://:pw@b.example/y", false},
        {"https://a.example/x", 1, "http://a.example/x", false},  // down to plain HTTP
        {"https://a.example/x", 1, "http://127.0.0.1:8080/admin", false},
        {"https://a.example/x", 1, "https://127.1.2.3/", false},
        {"https://a.example/x", 1, "https://[::1]/", false},
        {"https://a.example/x", 1, "https://[::ffff:127.0.0.1]/", false},
        {"https://a.example/x", 1, "https://0.0.0.0/", false},
        {"https://a.example/x", 1, "https://localhost:631/", false},
        {"https://a.example/x", 1, "https://127.example/", true},
        {"https://127.0.0.1:9000/x", 1, "https://127.0.0.1:9000/y", true},  // the link was local
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        std::vector<base::Url> previous(c.previous, url(c.first));
        const auto refusal = dictionary_redirect_rule({url(c.next), previous});
        EXPECT_EQ(!refusal, c.follows);
        if (refusal) {
            EXPECT_EQ(*refusal, "Недопустимая переадресация");
        }
    }
}

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = HttpsServer::start();
        ASSERT_TRUE(server_);
        settings_.ca_file = server_->ca_file();
        settings_.idle_timeout = 2s;
        fs::create_directory(dir_ / "staging");
    }

    model::Result<DownloadedSource> download(const std::string& target) {
        return download_import_source(
            server_->url(target),
            [this]() -> model::Result<storage::TempDir> {
                auto made = storage::create_temp_dir(".source-", "", 6, dir_ / "staging");
                if (!made) return std::unexpected(model::AppError::from_io_error(made.error()));
                return std::move(*made);
            },
            session_, settings_);
    }

    bool staging_empty() const { return fs::is_empty(dir_ / "staging"); }

    TempFolder dir_;
    std::unique_ptr<HttpsServer> server_;
    DownloadSettings settings_;
    SessionImportState session_;
};

TEST_F(DownloadTest, SavesTheBodyUnderItsNameAfterRedirects) {
    Reply file;
    file.body = std::string(200'000, 'd');
    server_->route("/files/big%20dict.zip", file);
    server_->route("/r1", Reply::redirect("/r2"));
    server_->route("/r2", Reply::redirect("/r3", 301));
    server_->route("/r3", Reply::redirect("/r4", 307));
    server_->route("/r4", Reply::redirect("/files/big%20dict.zip", 308));
    auto got = download("/r1");
    ASSERT_TRUE(got) << got.error().to_text();
    EXPECT_EQ(got->path, got->staging_folder.path() / "download" / "big dict.zip");
    EXPECT_EQ(read_file(got->path), file.body);
    // The file is the only entry of its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(got->path.parent_path()), {}), 1);
    EXPECT_FALSE(session_.download_progress());
    EXPECT_EQ(got->staging_folder.path().parent_path(), dir_ / "staging");
}

TEST_F(DownloadTest, FailuresLeaveNoFolderAndNoProgress) {
    Reply not_found;
    not_found.status = 404;
    Reply broken;
    broken.status = 500;
    Reply huge;
    huge.content_length = 34'359'738'369u;
    Reply cut;
    cut.content_length = 1000;
    cut.body = "short";
    server_->route("/404", not_found);
    server_->route("/500", broken);
    server_->route("/huge", huge);
    server_->route("/cut", cut);
    for (int i = 1; i <= 5; ++i)
        server_->route("/hop" + std::to_string(i), Reply::redirect("/hop" + std::to_string(i + 1)));
    server_->route("/hop6", Reply{});
    server_->route("/to-ftp", Reply::redirect("ftp://127.0.0.1/x"));
    const std::pair<const char*, std::string_view> cases[] = {
        {"/404", code::download_failed},    {"/500", code::download_failed},
        {"/huge", code::archive_limit},     {"/cut", code::download_failed},
        {"/hop1", code::download_failed},  // five redirects
        {"/to-ftp", code::download_failed},
    };
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target);
        const auto got = download(target);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, expected);
        EXPECT_TRUE(staging_empty());
        EXPECT_FALSE(session_.download_progress());
    }
    // The fifth redirect was refused, not followed.
    for (const auto& request : server_->requests())
        EXPECT_NE(request.target, "/hop6");
}

TEST_F(DownloadTest, ReportsProgressAndStopsWhenTheWindowCloses) {
    Reply slow;
    slow.headers.emplace_back("Content-Disposition", "attachment; filename=slow.dsl");
    slow.body = std::string(10'000, 's');
    slow.stall_after = 4'000;
    slow.stall = 1500ms;
    server_->route("/slow", slow);
    std::optional<SourceDownloadProgress> seen;
    auto watcher = base::spawn("test-watcher", [&] {
        for (int i = 0; i < 400 && !seen; ++i) {
            if (auto p = session_.download_progress(); p && p->completed == 4'000) seen = p;
            std::this_thread::sleep_for(5ms);
        }
        session_.close();
    });
    const auto got = download("/slow");
    ASSERT_TRUE(watcher);
    (void)watcher->wait();
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, (SourceDownloadProgress{"slow.dsl", 10'000u, 4'000u}));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::module_session_closed);
    EXPECT_EQ(got.error().message, "Окно импорта закрыто");
    EXPECT_TRUE(staging_empty());
    EXPECT_FALSE(session_.download_progress());
}

TEST(DownloadSettingsDefaults, ConnectInFifteenSecondsWaitThirtyBetweenReads) {
    const DownloadSettings defaults;
    EXPECT_EQ(defaults.connect_timeout, 15s);
    EXPECT_EQ(defaults.idle_timeout, 30s);
    EXPECT_TRUE(defaults.ca_file.empty());
}

TEST_F(DownloadTest, AStalledAnswerTimesOut) {
    Reply stalled;
    stalled.body = "0123456789";
    stalled.stall_after = 3;
    stalled.stall = 5s;
    server_->route("/stalled", stalled);
    settings_.idle_timeout = 200ms;
    const auto got = download("/stalled");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::download_failed);
    EXPECT_EQ(got.error().message, "Не удалось скачать словарь");
    EXPECT_TRUE(staging_empty());
}

TEST_F(DownloadTest, RefusesWhatIsNoWebLink) {
    for (const char* link : {"ftp://127.0.0.1/x", "not a link", "file:///etc/passwd"}) {
        auto no_folder = []() -> model::Result<storage::TempDir> {
            ADD_FAILURE() << "a folder was made";
            return model::fail(code::internal_error, "no folder");
        };
        const auto got = download_import_source(link, no_folder, session_);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, code::download_failed);
    }
}

}  // namespace
}  // namespace wordmere::sources
