#include "wordmere/commands/desktop.hpp"

#include "wordmere/model/error_codes.hpp"

namespace wordmere::commands {

library::ResourceAccess LibraryDesktop::resource_access() const {
    return resources_ ? resources_->access() : library_->resource_access();
}

std::shared_ptr<shell::DesktopService> make_library_desktop(
    std::shared_ptr<library::LibraryService> library,
    const library::LibraryResourceServer& resources) {
    return std::make_shared<LibraryDesktop>(std::move(library), resources.source);
}

model::Result<std::shared_ptr<LibraryDesktop>> desktop_of(const shell::Invocation& call) {
    auto desktop = std::dynamic_pointer_cast<LibraryDesktop>(call.desktop);
    if (!desktop) return std::unexpected(model::AppError::internal_error());
    return desktop;
}

model::Result<std::shared_ptr<LibraryDesktop>> take_desktop(const shell::Invocation& call) {
    std::shared_ptr<shell::DesktopService> service =
        call.desktop ? call.desktop : (call.desktop_slot ? call.desktop_slot->get() : nullptr);
    if (!service) {
        return model::fail(model::code::core_profile_closed,
                           "Служба профиля закрыта для обновления Core");
    }
    auto desktop = std::dynamic_pointer_cast<LibraryDesktop>(service);
    if (!desktop) return std::unexpected(model::AppError::internal_error());
    return desktop;
}

}  // namespace wordmere::commands
