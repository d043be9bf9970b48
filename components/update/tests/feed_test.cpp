#include "wordmere/update/feed.hpp"

#include <gtest/gtest.h>

#include "feed_fixture.hpp"
#include "wordmere/model/codes/update.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
using namespace std::chrono_literals;
using testing::body;
using testing::Feed;
using testing::kFeedPath;
using testing::Reply;

TEST(FeedCheck, ANewerReleaseIsFound) {
    Feed feed;
    feed.publish_release();
    const auto got = check_core_update(*feed.runtime);
    ASSERT_TRUE(got) << got.error().to_text();
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->to_string(), "0.5.0");
}

TEST(FeedCheck, NothingNewerAsksForNoDescriptor) {
    for (const char* latest : {"0.4.20", "0.4.19", "0.4.20-rc.1"}) {
        Feed feed;
        feed.publish_latest(latest);
        const auto got = check_core_update(*feed.runtime);
        ASSERT_TRUE(got) << latest;
        EXPECT_FALSE(*got) << latest;
        EXPECT_EQ(feed.server->requests().size(), 1u) << latest;
    }
}

TEST(FeedCheck, TheLatestFileIsCapped) {
    struct Case {
        std::size_t size;
        bool announce;
        bool ok;
    };
    for (const auto& c : std::vector<Case>{
             {4096, true, true}, {4097, true, false}, {4096, false, true}, {4097, false, false}}) {
        Feed feed;
        feed.publish_release();
        std::string text = R"({"version":"0.5.0"})";
        text.append(c.size - text.size(), ' ');
        Reply reply = body(text);
        reply.announce_length = c.announce;
        feed.server->route(kFeedPath + "latest.json", reply);
        const auto got = check_core_update(*feed.runtime);
        EXPECT_EQ(got.has_value(), c.ok) << c.size << " " << c.announce;
        if (!got) {
            EXPECT_EQ(got.error().code, code::core_file_oversize);
        }
    }
}

TEST(FeedCheck, FailuresOfTheFeed) {
    struct Case {
        const char* name;
        std::function<void(Feed&)> tamper;
        std::string_view code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"latest without a version",
         [](Feed& f) { f.server->route(kFeedPath + "latest.json", body(R"({"v":"0.5.0"})")); },
         code::invalid_data, "Некорректные данные пакета или API"},
        {"descriptor 404",
         [](Feed& f) {
             f.server->route(f.descriptor_path("0.5.0"), [] {
                 Reply r;
                 r.status = 404;
                 return r;
             }());
         },
         code::core_check_failed, "Файл обновления Основы недоступен"},
        {"descriptor redirected",
         [](Feed& f) {
             f.server->route(f.descriptor_path("0.5.0"),
                             Reply::redirect(f.server->url("/elsewhere.json")));
         },
         code::core_check_failed, "Файл обновления Основы недоступен"},
        {"a descriptor of 0.5.0+b1 under 0.5.0",
         [](Feed& f) { f.publish_descriptor(f.descriptor("0.5.0+b1"), "0.5.0"); },
         code::core_metadata_mismatch, "Версия канала Zuno расходится с подписанным descriptor"},
        {"an older descriptor under a newer latest",
         [](Feed& f) { f.publish_descriptor(f.descriptor("0.4.20"), "0.5.0"); },
         code::core_metadata_mismatch, nullptr},
        {"another platform",
         [](Feed& f) { f.runtime->capabilities.target = "riscv64gc-unknown-linux-gnu"; },
         code::core_platform_invalid, "Нет обновления для этой платформы"},
        {"a candidate without updater metadata",
         [](Feed& f) {
             auto d = f.descriptor();
             d.erase("updater");
             f.publish_descriptor(d, "0.5.0");
         },
         code::core_updater_missing, nullptr},
    };
    for (const auto& c : cases) {
        Feed feed;
        feed.publish_release();
        c.tamper(feed);
        const auto got = check_core_update(*feed.runtime);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().code, c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(got.error().message, c.message) << c.name;
        }
        EXPECT_FALSE(feed.requested("/elsewhere.json")) << c.name;
    }
}

TEST(FeedCheck, AFailedSignatureEndsTheDescriptorDownload) {
    Feed feed;
    feed.publish_release();
    Reply slow = body(testing::text_of(feed.descriptor()));
    slow.stall_before_head = 60s;
    feed.server->route(feed.descriptor_path("0.5.0"), slow);
    Reply missing;
    missing.status = 404;
    feed.server->route(feed.descriptor_path("0.5.0") + ".sig", missing);
    feed.runtime->settings.check_limit = 120s;
    const auto got = check_core_update(*feed.runtime);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "Файл обновления Основы недоступен");
}

TEST(FeedCheck, TheOverallLimit) {
    Feed feed;
    feed.publish_release();
    Reply slow = body(R"({"version":"0.5.0"})");
    slow.stall_before_head = 60s;
    feed.server->route(kFeedPath + "latest.json", slow);
    feed.runtime->settings.check_limit = 200ms;
    const auto got = check_core_update(*feed.runtime);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::core_check_failed);
    EXPECT_EQ(got.error().message, "Истекло время проверки обновлений Основы");
}

TEST(FeedCheck, ABuildThatInstallsNothingAsksForNothing) {
    Feed feed(InstallLayout::none);
    feed.publish_release();
    const auto got = check_core_update(*feed.runtime);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::core_updater_unconfigured);
    EXPECT_TRUE(feed.server->requests().empty());
}

TEST(FeedCheck, ABuildWithoutAReleaseFeedAsksForNothing) {
    Feed feed;
    feed.publish_release();
    feed.runtime->settings.feed_base.clear();
    const auto got = check_core_update(*feed.runtime);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::core_updater_unconfigured);
    EXPECT_TRUE(feed.server->requests().empty());
}

TEST(UpdaterRelease, TheAnswerMustAgreeWithTheDescriptor) {
    struct Case {
        const char* name;
        std::function<void(Feed&)> tamper;
        std::string_view code;  // empty: agrees
    };
    const std::vector<Case> cases = {
        {"agrees", [](Feed&) {}, {}},
        {"a v before the version",
         [](Feed& f) {
             f.publish_updater("v0.5.0", f.server->url("/dl/installer"), f.installer_signature());
         },
         code::core_metadata_mismatch},
        {"another address",
         [](Feed& f) {
             f.publish_updater("0.5.0", f.server->url("/dl/other"), f.installer_signature());
         },
         code::core_metadata_mismatch},
        {"another signature",
         [](Feed& f) { f.publish_updater("0.5.0", f.server->url("/dl/installer"), "c2lnCg=="); },
         code::core_metadata_mismatch},
        {"no release",
         [](Feed& f) {
             Reply none;
             none.status = 204;
             f.server->route("/updater.json", none);
         },
         code::core_update_not_found},
        {"nothing newer offered",
         [](Feed& f) {
             f.publish_updater("0.4.20", f.server->url("/dl/installer"), f.installer_signature());
         },
         code::core_update_not_found},
        {"the endpoint fails",
         [](Feed& f) {
             Reply broken;
             broken.status = 500;
             f.server->route("/updater.json", broken);
         },
         code::core_check_failed},
    };
    for (const auto& c : cases) {
        Feed feed;
        feed.publish_release();
        c.tamper(feed);
        const auto descriptor =
            CoreReleaseDescriptor::read(testing::text_of(feed.descriptor())).value();
        const auto got = check_updater_release(*feed.runtime, descriptor, std::nullopt);
        if (c.code.empty()) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().to_text();
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().code, c.code) << c.name;
        }
    }
    Feed unconfigured;
    unconfigured.runtime->settings.updater_public_key = "not a key";
    const auto descriptor =
        CoreReleaseDescriptor::read(testing::text_of(unconfigured.descriptor())).value();
    EXPECT_EQ(check_updater_release(*unconfigured.runtime, descriptor, std::nullopt).error().code,
              code::core_updater_unconfigured);
}

}  // namespace
}  // namespace wordmere::update
