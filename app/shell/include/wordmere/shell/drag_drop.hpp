#pragma once

// Files dragged onto the window: local paths out of a text/uri-list, the toolkit's drag signals
// turned into the page's drag-drop events, and the record of the last drop.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wordmere::shell {

// The local file paths of a text/uri-list; addresses that are not local files, and paths that are
// not valid UTF-8 (the page could not hand them back intact), are left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// The paths of the window's last native drop. An import may take files as "dropped" only when
// they are among these, and only once: the page and its panels cannot name any other file of the
// user's as dropped. Recorded on the toolkit's thread, taken from any thread.
class LastDrop {
  public:
    // Replaces the record.
    void record(std::vector<std::string> paths);
    // True when `paths` is not empty and each of them is among the recorded paths; the record is
    // used up by it. False otherwise, the record kept.
    bool take(const std::vector<std::string>& paths);

  private:
    std::mutex lock_;
    std::optional<std::vector<std::string>> paths_;
};

// Turns the toolkit's drag-and-drop signals into the page's drag-drop events. The toolkit reports
// logical widget coordinates; the page receives physical pixels (logical × scale factor) and
// divides by its device pixel ratio itself.
class DragDropTranslator {
  public:
    void set_scale(int scale) { scale_ = scale < 1 ? 1 : scale; }
    // Where the paths of each drop are recorded; none by default.
    void set_drop_record(std::shared_ptr<LastDrop> record) { record_ = std::move(record); }

    // A pointer move over the window. True when the paths of this drag must be asked for; the
    // payload is an "over" event once the drag has entered.
    struct Motion {
        bool request_paths = false;
        std::optional<std::string> payload;
    };
    Motion motion(int x, int y);
    // The dragged paths arrived: "enter" while hovering, "drop" when they were asked for a drop.
    std::optional<std::string> paths_received(const std::vector<std::string>& paths);
    // The drop itself: remembers the position for the "drop" that follows with the paths.
    void drop(int x, int y);
    // The pointer left (or the drag ended without a drop): "leave" when an "enter" went out.
    std::optional<std::string> leave();

    bool dropping() const { return state_ == State::dropping; }

  private:
    enum class State { idle, waiting, entered, dropping };
    std::string position() const;

    State state_ = State::idle;
    std::shared_ptr<LastDrop> record_;
    int scale_ = 1;
    int x_ = 0;
    int y_ = 0;
};

// {"focused":true|false}
std::string focus_payload(bool focused);

}  // namespace wordmere::shell
