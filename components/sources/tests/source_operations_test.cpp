/*
 * Drives prepare_import_source with JSON requests against a fake host and checks the answers, the
 * error codes and the selections the host registered. Some requests depend on earlier ones: a
 * locked archive waits for its password and an archive listing waits for a choice, both held in
 * the session state between calls. Dropped paths and clipboard content are set on the host first,
 * and the request is then checked against them.
 */
#include "wordmere/sources/source_operations.hpp"

#include <gtest/gtest.h>

#include "fake_import_host.hpp"
#include "wordmere/model/codes/sources.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/net_testing/https_server.hpp"
#include "zip_maker.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using nlohmann::json;
using storage::testing::TempFolder;
using storage::testing::write_file;
using testing::FakeImportHost;
using testing::make_zip;

// Wraps the data in the envelope of API version 1; tests of a bad envelope write theirs out by
// hand.
json request(json data) {
    return {{"request", {{"api_version", 1}, {"data", std::move(data)}}}};
}
json dropped(const std::vector<fs::path>& paths) {
    json texts = json::array();
    for (const auto& p : paths)
        texts.push_back(p.string());
    return request({{"kind", "dropped"}, {"paths", texts}});
}

class SourceOperations : public ::testing::Test {
  protected:
    fs::path put(const std::string& name) {
        write_file(user_ / name, "content of " + name);
        return user_ / name;
    }
    model::Result<json> prepare(const json& args, std::string_view call_id = "1") {
        return prepare_import_source(host_, call_id, args);
    }
    // Makes the window's last drop match the request, so the path check passes. Tests of a
    // mismatch set `last_drop` themselves.
    model::Result<json> drop(const std::vector<fs::path>& paths) {
        host_.last_drop = paths;
        return prepare(dropped(paths));
    }

    TempFolder user_;
    FakeImportHost host_;
};

TEST_F(SourceOperations, ChecksTheCallIdAndTheSizeOfTheArguments) {
    // With every permission refused, a permission error proves that the call id was accepted, and
    // no source needs to be prepared.
    host_.permission_error = model::AppError::make(code::module_permission_denied, "no");
    struct Case {
        std::string call_id;
        std::string_view code;
    };
    // An accepted id is a decimal number above zero, without leading zeros and with at most 128
    // digits.
    const Case cases[] = {
        {"0", code::module_frame_invalid},
        {"007", code::module_frame_invalid},
        {"", code::module_frame_invalid},
        {std::string(129, '9'), code::module_frame_invalid},
        {"12a", code::module_frame_invalid},
        {"1", code::module_permission_denied},  // passes on to the permission check
        {std::string(128, '9'), code::module_permission_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call_id);
        EXPECT_EQ(prepare(request({{"kind", "clipboard"}}), c.call_id).error().code, c.code);
    }
    EXPECT_EQ(host_.asked_permission.front(), "prepare_import_source");

    // From here on a request has to get past the permission check to reach the errors below.
    host_.permission_error.reset();
    // The text "x" alone is 1,048,576 bytes, so the arguments as a whole are larger than that.
    const json big = request({{"kind", "clipboard"}, {"x", std::string(1'048'576, 'a')}});
    EXPECT_EQ(prepare(big).error().code, code::module_frame_invalid);
    EXPECT_EQ(prepare(json{{"other", 1}}).error().code, code::invalid_data);
    EXPECT_EQ(prepare({{"request", {{"api_version", 2}, {"data", {{"kind", "clipboard"}}}}}})
                  .error()
                  .code,
              code::unsupported_api_version);
}

TEST_F(SourceOperations, OnePreparationPerSessionAtATime) {
    // Held until the end of the test, so the drop below meets a preparation that is still under
    // way.
    const auto permit = host_.state.try_begin_preparation();
    ASSERT_TRUE(permit);
    EXPECT_EQ(drop({put("words.dsl")}).error().code, code::source_preparation_busy);
}

TEST_F(SourceOperations, DroppedPathsMustBeTheWindowsLastDropAndCountOnce) {
    const auto words = put("words.dsl");
    const auto other = put("other.dsl");
    // Set by hand instead of through drop(), which would make the last drop match whatever is
    // requested.
    host_.last_drop = std::vector<fs::path>{words};
    // A path the user never dropped.
    EXPECT_EQ(prepare(dropped({other})).error().code, code::invalid_source);
    auto answer = prepare(dropped({words}));
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_EQ((*answer)["file_names"], json({"words.dsl"}));
    // The drop was used up.
    EXPECT_EQ(prepare(dropped({words})).error().code, code::invalid_source);
}

TEST_F(SourceOperations, APasswordGoesToThePendingArchive) {
    const std::string secret = "pw";
    make_zip(user_ / "locked.zip", {{"a.dsl", "secret", false, ZIP_EM_AES_256, secret}});
    const json password = request({{"kind", "password"}, {"password", "wrong"}});
    // Nothing is waiting for a password yet, so the request has no archive to go to.
    EXPECT_EQ(prepare(password).error().code, code::source_selection_expired);

    auto prompt = drop({user_ / "locked.zip"});
    ASSERT_TRUE(prompt) << prompt.error().to_text();
    EXPECT_EQ((*prompt)["status"], "password");
    // A password that is too long gets an error of its own, and the archive goes on waiting, as
    // the next two requests show.
    EXPECT_EQ(
        prepare(request({{"kind", "password"}, {"password", std::string(4097, 'p')}})).error().code,
        code::invalid_archive_password);
    // 4,096 bytes pass the check: a wrong password, one attempt fewer.
    auto again = prepare(request({{"kind", "password"}, {"password", std::string(4096, 'p')}}));
    ASSERT_TRUE(again) << again.error().to_text();
    EXPECT_EQ((*again)["attempts_left"], 2);
    auto done = prepare(request({{"kind", "password"}, {"password", secret}}));
    ASSERT_TRUE(done) << done.error().to_text();
    // The prepared file is called "archive-0.zip", not by the name of the archive the user
    // dropped.
    EXPECT_EQ((*done)["file_names"], json({"archive-0.zip"}));

    // A new drop after a prompt discards the waiting selection.
    ASSERT_EQ((*drop({user_ / "locked.zip"}))["status"], "password");
    ASSERT_TRUE(drop({put("words.dsl")}));
    // An archive still waiting would have counted this as a wrong password and prompted again; the
    // expired error shows that none is left.
    EXPECT_EQ(prepare(password).error().code, code::source_selection_expired);
}

TEST_F(SourceOperations, AnArchiveListingMayBeChosenFromMoreThanOnce) {
    make_zip(user_ / "two.zip", {{"a.dsl", "a"}, {"b.dsl", "b"}});
    // What the host reports as the content of the archive; the ids below count from 0 in this
    // order.
    host_.listing = json{"a.dsl", "b.dsl"};
    host_.last_drop = std::vector<fs::path>{user_ / "two.zip"};
    json args = dropped({user_ / "two.zip"});
    args["request"]["data"]["archive_encoding"] = "auto";
    auto listing = prepare(args);
    ASSERT_TRUE(listing) << listing.error().to_text();
    EXPECT_EQ((*listing)["status"], "archive_dictionaries");

    // Id 0 stands for "a.dsl" and id 1 for "b.dsl". Id 2 is past the end and gives invalid_source,
    // but it does not end the selection.
    auto choose = [&](std::uint64_t id) {
        return prepare(request({{"kind", "archive_choice"}, {"id", id}}));
    };
    auto first = choose(0);
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ((*first)["display_path"], (user_ / "two.zip").string() + " \u203a a.dsl");
    auto second = choose(1);
    ASSERT_TRUE(second) << second.error().to_text();
    ASSERT_EQ(host_.registered.size(), 2u);
    EXPECT_EQ(host_.registered[0].prepared.source.archive_member, "a.dsl");
    EXPECT_EQ(host_.registered[1].prepared.source.archive_member, "b.dsl");
    // Each choice is a copy in a staging folder of its own.
    EXPECT_NE(host_.registered[0].prepared.staging_folder->path(),
              host_.registered[1].prepared.staging_folder->path());
    EXPECT_EQ(choose(2).error().code, code::invalid_source);
    EXPECT_TRUE(choose(0));  // still pending

    // Closing the session state drops the waiting listing, so the same id 0 that worked a moment
    // ago has now expired.
    host_.state.close();
    EXPECT_EQ(choose(0).error().code, code::source_selection_expired);
}

// Any request that names a candidate uses it up, even one with the wrong id. That is why the right
// id fails after the wrong one until the candidate is set again.
TEST_F(SourceOperations, TheClipboardCandidateIsTakenOnce) {
    const auto words = put("words.dsl");
    host_.state.set_clipboard_candidate({"c1", ClipboardPaths{{words}}});
    const json wrong = request({{"kind", "clipboard"}, {"candidate_id", "c2"}});
    const json right = request({{"kind", "clipboard"}, {"candidate_id", "c1"}});
    EXPECT_EQ(prepare(wrong).error().code, code::source_selection_expired);
    EXPECT_EQ(prepare(right).error().code, code::source_selection_expired);  // dropped above

    host_.state.set_clipboard_candidate({"c1", ClipboardPaths{{words}}});
    auto answer = prepare(right);
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_EQ(prepare(right).error().code, code::source_selection_expired);

    // Without an id the clipboard is read now: a copied file list, in its order.
    host_.clipboard_reader.files = std::vector<fs::path>{put("a.ann"), put("b.dsl")};
    answer = prepare(request({{"kind", "clipboard"}}));
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_EQ((*answer)["file_names"], json({"b.dsl", "a.ann"}));
    EXPECT_EQ(host_.registered.back().prepared.source.attachments,
              std::vector<fs::path>{user_ / "a.ann"});
}

// The file takes its name from the Content-Disposition header, as the address itself ends in a
// query and offers none.
TEST_F(SourceOperations, ALinkOnTheClipboardIsDownloadedAndChosenFrom) {
    auto server = net_testing::HttpsServer::start();
    ASSERT_TRUE(server);
    net_testing::Reply reply;
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"Words.dsl\"");
    reply.body = "#NAME \"w\"\n";
    server->route("/get?id=7", reply);
    // Lets the download verify the certificate of the local test server.
    host_.download.ca_file = server->ca_file();
    // The spaces and the line break around the link must not keep it from being recognised.
    host_.clipboard_reader.text_value = "  " + server->url("/get?id=7") + "\n";
    auto answer = prepare(request({{"kind", "clipboard"}}));
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_EQ((*answer)["file_names"], json({"Words.dsl"}));
    const auto& prepared = host_.registered.at(0).prepared;
    ASSERT_TRUE(prepared.staging_folder);
    // The download lies in the selection's own staging folder, so it lasts as long as the
    // registered selection keeps that folder.
    EXPECT_EQ(prepared.source.main, prepared.staging_folder->path() / "download" / "Words.dsl");
    EXPECT_EQ(storage::testing::read_file(prepared.source.main), reply.body);
    EXPECT_EQ(host_.registered[0].display_path, prepared.source.main.string());

    net_testing::Reply gone;
    gone.status = 404;
    server->route("/gone", gone);
    host_.clipboard_reader.text_value = server->url("/gone");
    EXPECT_EQ(prepare(request({{"kind", "clipboard"}})).error().code, code::download_failed);
    // The count is still 1, so the failed download removed the folder it had been given.
    EXPECT_EQ(host_.staging_folders(), 1u);  // only the registered selection's
}

}  // namespace
}  // namespace wordmere::sources
