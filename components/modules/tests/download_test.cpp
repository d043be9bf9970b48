#include "wordmere/modules/download.hpp"

#include <gtest/gtest.h>

#include "install_fixture.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/net_testing/https_server.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
namespace fs = std::filesystem;
using contracts::CatalogEntry;
using contracts::ModuleOperationState;
using net_testing::HttpsServer;
using net_testing::Reply;
using storage::testing::read_file;

class Download : public ::testing::Test, protected testing::InstallFixture {
  protected:
    std::unique_ptr<HttpsServer> server = HttpsServer::start();
    Package a = package("xq.fenowl.a");

    void SetUp() override {
        ASSERT_TRUE(server);
        options.download.extra_ca_file = server->ca_file();
        options.download.connect_timeout = std::chrono::milliseconds(2000);
        options.download.read_timeout = std::chrono::milliseconds(2000);
    }
    // Serves the package at `path`, and points the release there.
    CatalogEntry served(const Package& p, const std::string& path, Reply reply = {}) {
        if (reply.body.empty()) reply.body = p.bytes;
        server->route(path, std::move(reply));
        auto e = p.entry;
        e.url = server->url(path);
        return e;
    }
    // A row to receive the progress, then the download.
    Result<fs::path> download(const CatalogEntry& e, const std::string& op = "op") {
        auto plan = plan_with({e});
        {
            auto db = manager->lock_module_registry();
            (void)insert_module_operation(*db, op, plan);
        }
        return download_module_package(*manager, e, op, 0, cancel, options.download);
    }
    fs::path cached(const CatalogEntry& e) {
        return manager->store().archive_path(e.module_ref).value();
    }
    fs::path part(const CatalogEntry& e) {
        auto p = cached(e);
        p.replace_extension("part");
        return p;
    }
};

void expect_failure(const Result<fs::path>& r, std::string_view code, std::string_view message) {
    ASSERT_FALSE(r) << "downloaded";
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
}

TEST_F(Download, TwoArchivesFetchedVerifiedProbedAndActivated) {
    auto b = package("xq.fenowl.b");
    auto plan = plan_with({served(a, "/a.wmmod"), served(b, "/b.wmmod")});
    auto receipt = apply(plan);
    ASSERT_TRUE(receipt) << receipt.error().to_text();
    EXPECT_EQ(row().state, ModuleOperationState::ready);
    EXPECT_EQ(row().completed_bytes, a.bytes.size() + b.bytes.size());
    EXPECT_EQ(read_file(cached(a.entry)), a.bytes);
    EXPECT_FALSE(fs::exists(part(a.entry)));
    EXPECT_EQ(prober.probed.size(), 2u);
    EXPECT_EQ(manager->read_active_set().value().active, plan.next);
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(Download, ProgressReachesTheRowWhileTheBodyArrives) {
    Reply slow;
    slow.stall_after = a.bytes.size() / 2;
    slow.stall = std::chrono::milliseconds(400);
    auto e = served(a, "/a.wmmod", slow);
    auto watcher = base::spawn("test-watch", [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return manager->load_module_operation("op").value().completed_bytes;
    });
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(download(e));
    const auto midway = watcher->wait().value();
    EXPECT_GT(midway, 0u);
    EXPECT_LT(midway, a.bytes.size());
    EXPECT_EQ(row("op").completed_bytes, a.bytes.size());
}

TEST_F(Download, ACachedArchiveIsUsedWithoutARequest) {
    auto e = served(a, "/a.wmmod");
    cache(a);
    // Reuse comes first: neither the size nor the address is looked at.
    auto odd = e;
    odd.url = "http://nowhere.invalid/";
    EXPECT_EQ(download(odd).value(), cached(a.entry));
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(row("op").completed_bytes, 0u);

    // Another content of the same size, or of another size, is replaced by a fresh download.
    for (std::string damaged : {std::string(a.bytes.size(), 'x'), std::string("short")}) {
        testing::PackageBuilder::write_bytes(cached(a.entry), damaged);
        ASSERT_TRUE(download(e, "op-" + std::to_string(damaged.size())));
        EXPECT_EQ(read_file(cached(a.entry)), a.bytes);
    }
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(Download, RedirectsStayOnTheFirstOrigin) {
    auto other = HttpsServer::start();
    ASSERT_TRUE(other);
    served(a, "/real.wmmod");
    other->route("/real.wmmod", Reply{.body = a.bytes});
    const std::string port = std::to_string(server->port());
    struct Case {
        const char* name;
        std::string location;
        bool followed;
    };
    const Case cases[] = {
        {"another path", "/real.wmmod", true},
        {"the same origin, written out", server->url("/real.wmmod"), true},
        {"plain http", "http://127.0.0.1:" + port + "/real.wmmod", false},
        {"another host", "https://localhost:" + port + "/real.wmmod", false},
        {"another port", other->url("/real.wmmod"), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "/hop" + std::to_string(n++);
        auto e = served(a, path, Reply::redirect(c.location));
        fs::remove(cached(e));
        auto r = download(e, path);
        if (c.followed) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().to_text();
        } else {
            expect_failure(r, code::module_download_failed, "Не удалось скачать пакет модуля");
        }
    }
    EXPECT_TRUE(other->requests().empty());

    // Four redirects are followed, a fifth is not.
    for (int i = 1; i <= 5; ++i) {
        server->route("/chain" + std::to_string(i),
                      Reply::redirect(i == 5 ? "/real.wmmod" : "/chain" + std::to_string(i + 1)));
    }
    auto four = a.entry;
    four.url = server->url("/chain2");
    fs::remove(cached(four));
    EXPECT_TRUE(download(four, "four"));
    auto five = a.entry;
    five.url = server->url("/chain1");
    fs::remove(cached(five));
    expect_failure(download(five, "five"), code::module_download_failed,
                   "Не удалось скачать пакет модуля");
}

TEST_F(Download, TheAnswerIsHeldToTheCatalogSize) {
    const std::string longer = a.bytes + "x";
    const std::string shorter = a.bytes.substr(0, a.bytes.size() - 1);
    struct Case {
        const char* name;
        Reply reply;
        std::string_view code;
        const char* message;
        bool part_file;
    };
    const Case cases[] = {
        {"declared one byte short", Reply{.body = a.bytes, .content_length = a.bytes.size() - 1},
         code::module_size_mismatch, "Размер ответа не соответствует каталогу", false},
        {"not found", Reply{.status = 404, .body = "missing"}, code::module_download_failed,
         "Сервер не вернул пакет модуля", false},
        {"unannounced, one byte longer", Reply{.body = longer, .announce_length = false},
         code::module_oversize, "Ответ превышает объявленный размер", true},
        {"unannounced, one byte shorter", Reply{.body = shorter, .announce_length = false},
         code::module_size_mismatch, "Скачан неполный пакет", true},
        {"announced, cut in the middle",
         Reply{.body = a.bytes.substr(0, a.bytes.size() / 2), .content_length = a.bytes.size()},
         code::module_download_failed, "Загрузка пакета прервана", true},
        {"other bytes", Reply{.body = std::string(a.bytes.size(), 'z')}, code::module_hash_mismatch,
         "Хеш скачанного пакета не соответствует каталогу", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "/case" + std::to_string(n++);
        auto e = served(a, path, c.reply);
        fs::remove(part(e));
        auto r = download(e, path);
        expect_failure(r, c.code, c.message);
        EXPECT_EQ(fs::exists(part(e)), c.part_file) << c.name;
        EXPECT_FALSE(fs::exists(cached(e))) << c.name;
    }
}

TEST_F(Download, AddressAndSizeAreCheckedBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::string url;
        std::uint64_t bytes;
        std::string_view code;
        const char* message;
    };
    const std::string good = server->url("/a.wmmod");
    const Case cases[] = {
        {"size 0", good, 0, code::module_oversize, "Размер скачиваемого пакета недопустим"},
        {"size above 256 MiB", good, 268435457, code::module_oversize,
         "Размер скачиваемого пакета недопустим"},
        {"no URL", "a.wmmod", 10, code::module_download_url_invalid, "Некорректный адрес пакета"},
        {"plain http", "http://127.0.0.1/a", 10, code::module_download_url_invalid,
         "Загрузка требует разрешённый HTTPS-адрес"},
        {"user information", "https://u@127.0.0.1/a", 10, code::module_download_url_invalid,
         "Загрузка требует разрешённый HTTPS-адрес"},
        {"fragment", "https://127.0.0.1/a#x", 10, code::module_download_url_invalid,
         "Загрузка требует разрешённый HTTPS-адрес"},
    };
    for (const auto& c : cases) {
        auto e = a.entry;
        e.url = c.url;
        e.archive_bytes = c.bytes;
        auto r = download_module_package(*manager, e, "none", 0, cancel, options.download);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    EXPECT_TRUE(server->requests().empty());
    auto bad_ref = a.entry;
    bad_ref.module_ref.archive_sha256 = "ABC";
    EXPECT_EQ(download_module_package(*manager, bad_ref, "none", 0, cancel, options.download)
                  .error()
                  .code,
              code::module_ref_invalid);
}

TEST_F(Download, CancellationDuringTheBodyKeepsThePartFile) {
    Reply slow;
    slow.stall_after = 100;
    slow.stall = std::chrono::milliseconds(5000);
    auto e = served(a, "/a.wmmod", slow);
    auto canceller = base::spawn("test-cancel", [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.cancel();
    });
    ASSERT_TRUE(canceller);
    auto r = apply(plan_with({e}));
    (void)canceller->wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::cancelled);
    EXPECT_EQ(r.error().message, "Загрузка отменена");
    EXPECT_EQ(row().state, ModuleOperationState::cancelled);
    EXPECT_EQ(row().error->message, "Загрузка отменена");
    EXPECT_EQ(read_file(part(e)), a.bytes.substr(0, 100));

    // Before it starts, the same token gives the plain cancellation.
    expect_failure(download_module_package(*manager, e, "op", 0, cancel, options.download),
                   code::cancelled, "Операция отменена");
}

TEST(DownloadProgressStep, AHundredthClampedToOneByteAndOneMebibyte) {
    EXPECT_EQ(download_progress_step(50), 1u);
    EXPECT_EQ(download_progress_step(1000), 10u);
    EXPECT_EQ(download_progress_step(104857600), 1048576u);
    EXPECT_EQ(download_progress_step(200u * 1048576u), 1048576u);
}

}  // namespace
}  // namespace wordmere::modules
