// Opening articles, ending their leases and following their links. Only a link the library has
// resolved as an external http or https address is ever handed to the browser; no text of the
// page's is opened.

#include "bodies.hpp"
#include "frame.hpp"
#include "wordmere/commands/desktop.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/shell/shell_host.hpp"

namespace wordmere::commands::detail {

model::Result<records::BodyAnswer> open_entry_body(const shell::Invocation& call,
                                                   records::RequestData data) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto entry = take<records::EntryRef>(data);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return answer((*desktop)->resource_access().open_article(std::move(*entry)));
}

model::Result<records::BodyAnswer> release_article_body(const shell::Invocation& call,
                                                        records::RequestData data) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto lease = take<std::string>(data);
    if (!lease) return std::unexpected(std::move(lease.error()));
    (*desktop)->resource_access().release_article(std::move(*lease));
    return nothing();
}

model::Result<records::BodyAnswer> resolve_link_body(const shell::Invocation& call,
                                                     records::RequestData data) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto link = take<records::LinkRequest>(data);
    if (!link) return std::unexpected(std::move(link.error()));
    return answer(
        (*desktop)->resource_access().resolve_link(std::move(link->origin), link->link_id));
}

model::Result<records::BodyAnswer> open_external_body(const shell::Invocation& call,
                                                      records::RequestData data) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto link = take<records::ExternalRequest>(data);
    if (!link) return std::unexpected(std::move(link.error()));
    auto resolution =
        (*desktop)->resource_access().resolve_link(std::move(link->origin), link->link_id);
    if (!resolution) return std::unexpected(std::move(resolution.error()));
    const auto* external = std::get_if<records::LinkExternal>(&*resolution);
    if (external == nullptr) {
        return model::fail(model::code::unsafe_external_url, "Нужна проверенная внешняя ссылка");
    }
    if (call.app == nullptr) return std::unexpected(model::AppError::internal_error());
    if (auto opened = call.app->open_uri(external->url); !opened) {
        return std::unexpected(std::move(opened.error()));
    }
    return nothing();
}

}  // namespace wordmere::commands::detail
