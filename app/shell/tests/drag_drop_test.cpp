/*
 * Drives a DragDropTranslator through sequences of toolkit events and checks the JSON text it
 * produces for the page. Moves and drops come before the paths do, so the translator has to keep
 * the latest position and the pending event until paths_received turns them into a payload. A
 * LastDrop record shared with the translator holds the dropped paths for one later take.
 */
#include <gtest/gtest.h>

#include "wordmere/shell/drag_drop.hpp"

namespace {

using namespace wordmere::shell;

TEST(UriList, LocalFilesOnly) {
    const std::string list =
        "# a comment\r\n"
        "file:///home/u/Dict%20One.dsl\r\n"
        "file://localhost/home/u/two.zip\r\n"
        "file://otherhost/share/x.dsl\r\n"
        "https://example.org/file.dsl\r\n"
        "file:///home/u/%D1%81%D0%BB%D0%BE%D0%B2%D0%B0%D1%80%D1%8C.mdx\n"
        "file:///bad/%FF.dsl\r\n"
        "file:///nul/%00x\r\n"
        "\r\n";
    // Escapes are decoded before a path is accepted: %20 becomes a space, while the lines that
    // decode to a 0xFF or zero byte drop out without failing the rest. A bare \n ends a line just
    // as \r\n does.
    EXPECT_EQ(paths_from_uri_list(list),
              (std::vector<std::string>{"/home/u/Dict One.dsl", "/home/u/two.zip",
                                        "/home/u/словарь.mdx"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(DragDrop, EnterOverDrop) {
    DragDropTranslator t;
    t.set_scale(2);
    auto m = t.motion(10, 20);
    EXPECT_TRUE(m.request_paths);
    EXPECT_FALSE(m.payload);
    // Moves before the paths arrive send nothing.
    EXPECT_FALSE(t.motion(11, 21).payload);
    // The latest move sets the position, not the one that asked for paths: (11, 21) times the
    // scale of 2 gives (22, 42).
    EXPECT_EQ(*t.paths_received({"/a b.dsl"}),
              R"({"type":"enter","paths":["/a b.dsl"],"position":{"x":22,"y":42}})");
    m = t.motion(150, 75);
    EXPECT_FALSE(m.request_paths);
    EXPECT_EQ(*m.payload, R"({"type":"over","position":{"x":300,"y":150}})");
    t.drop(150, 75);
    // The leave the toolkit sends before each drop is not a leave.
    EXPECT_FALSE(t.leave());
    EXPECT_EQ(*t.paths_received({"/a b.dsl", "/c"}),
              R"({"type":"drop","paths":["/a b.dsl","/c"],"position":{"x":300,"y":150}})");
    // A new drag starts over.
    EXPECT_TRUE(t.motion(1, 1).request_paths);
}

TEST(DragDrop, LeaveOnlyAfterEnter) {
    DragDropTranslator t;
    t.motion(5, 5);
    EXPECT_FALSE(t.leave());  // the paths never arrived: nothing went to the page
    EXPECT_TRUE(t.motion(5, 5).request_paths);
    t.paths_received({"/x"});
    EXPECT_EQ(*t.leave(), R"({"type":"leave"})");
    EXPECT_FALSE(t.paths_received({"/late"}));
    t.set_scale(0);  // a scale below 1 counts as 1
    t.motion(3, 4);
    EXPECT_EQ(*t.paths_received({}), R"({"type":"enter","paths":[],"position":{"x":3,"y":4}})");
}

TEST(DragDrop, PathsAreWrittenAsJsonText) {
    DragDropTranslator t;
    t.motion(0, 0);
    EXPECT_EQ(*t.paths_received({"/q\"uote\\back"}),
              R"({"type":"enter","paths":["/q\"uote\\back"],"position":{"x":0,"y":0}})");
}

TEST(Focus, Payload) {
    EXPECT_EQ(focus_payload(true), R"({"focused":true})");
    EXPECT_EQ(focus_payload(false), R"({"focused":false})");
}

TEST(LastDrop, OnlyTheDroppedPathsAndOnlyOnce) {
    auto record = std::make_shared<LastDrop>();
    EXPECT_FALSE(record->take({"/home/u/a.dsl"}));  // nothing dropped yet
    DragDropTranslator t;
    t.set_drop_record(record);
    t.motion(1, 1);
    t.paths_received({"/home/u/a.dsl"});  // hovering is no drop
    EXPECT_FALSE(record->take({"/home/u/a.dsl"}));
    t.drop(1, 1);
    t.paths_received({"/home/u/a.dsl", "/home/u/a.ann"});
    // One path outside the drop refuses the whole request, and a refused take leaves the record
    // intact, or the take of a.dsl below would fail.
    EXPECT_FALSE(record->take({"/home/u/a.dsl", "/etc/passwd"}));
    EXPECT_FALSE(record->take({}));
    EXPECT_TRUE(record->take({"/home/u/a.dsl"}));
    EXPECT_FALSE(record->take({"/home/u/a.dsl"}));
    // A successful take uses up the whole record, so a.ann is refused although it was dropped and
    // not yet taken.
    EXPECT_FALSE(record->take({"/home/u/a.ann"}));
}

}  // namespace
