#pragma once

// The service handle the library commands take out of the shell's slot: the library service, the
// table of searches in flight beside it, and where article resources are served from. Start-up
// builds one after the library has opened and puts it in the `DesktopSlot`.

#include <memory>

#include "wordmere/commands/search_table.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/library/resource_service.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/shell/states.hpp"

namespace wordmere::commands {

class LibraryDesktop final : public shell::DesktopService {
  public:
    // `resources` is the loopback server's side once it runs; without it, articles carry the
    // library's internal resource base.
    LibraryDesktop(std::shared_ptr<library::LibraryService> library,
                   std::shared_ptr<library::LibraryResourceSource> resources = nullptr)
        : library_(std::move(library)), resources_(std::move(resources)) {}

    library::LibraryService& library() const { return *library_; }
    const std::shared_ptr<library::LibraryService>& shared_library() const { return library_; }
    SearchTable& searches() { return searches_; }
    // The article handle with the base resource addresses are handed out under.
    library::ResourceAccess resource_access() const;

  private:
    std::shared_ptr<library::LibraryService> library_;
    std::shared_ptr<library::LibraryResourceSource> resources_;
    SearchTable searches_;
};

// The desktop start-up hands the commands once the resource server runs (the shell's
// `StartupServices::desktop_service`).
std::shared_ptr<shell::DesktopService> make_library_desktop(
    std::shared_ptr<library::LibraryService> library,
    const library::LibraryResourceServer& resources);

// The desktop of a call whose service was taken from the slot; "internal_error" when the slot
// holds some other service.
model::Result<std::shared_ptr<LibraryDesktop>> desktop_of(const shell::Invocation& call);

// The same for a body that takes the slot itself: "core_profile_closed" once it is empty.
model::Result<std::shared_ptr<LibraryDesktop>> take_desktop(const shell::Invocation& call);

}  // namespace wordmere::commands
