/*
 * Two command bodies: one derives the working folder from the library folder's path, the other
 * picks a configured donation address by language and hands it to the shell once it passes the
 * address check.
 */
#include "wordmere/shell/bodies.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/shell/shell_host.hpp"

namespace wordmere::shell {

model::Result<records::BodyAnswer> working_folder_body(const Invocation& call,
                                                       records::RequestData) {
    std::filesystem::path library = call.working_folder->library_folder;
    // A trailing separator means an empty file name: "/a/library/" becomes "/a/library", so the
    // parent below is "/a" and not the library itself.
    if (!library.has_filename()) library = library.parent_path();
    const auto parent = library.parent_path();
    // A bare "library" has an empty parent, and "/" is its own parent.
    if (library.empty() || parent.empty() || parent == library) {
        return model::fail(model::code::invalid_working_folder, "У профиля нет рабочей папки");
    }
    return records::BodyAnswer{records::WorkingFolderInfo::from_path(parent)};
}

bool is_https_address(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    if (address.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = address[i];
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != scheme[i]) return false;
    }
    for (const unsigned char c : address) {
        // Read as unsigned, bytes above 0x7f pass instead of comparing as negative.
        if (c <= 0x20 || c == 0x7f) return false;
    }
    const auto rest = address.substr(scheme.size());
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    // "example.org:443" gives "example.org", while ":443" gives an empty host and is refused. A
    // bracketed IPv6 address has colons of its own, so it is kept whole.
    const auto host =
        authority.front() == '[' ? authority : authority.substr(0, authority.rfind(':'));
    return !host.empty();
}

model::Result<records::BodyAnswer> open_donation_body(const Invocation& call,
                                                      records::RequestData data) {
    const auto& config = call.app->config();
    const auto* language = std::get_if<std::optional<std::string>>(&data);
    // An absent or empty language selects the other address.
    const bool english = language != nullptr && *language == "en";
    const std::string& address = english ? config.donation_url_en : config.donation_url_other;
    if (!is_https_address(address)) {
        return model::fail(model::code::donation_unavailable,
                           "Некорректная ссылка для пожертвований");
    }
    if (auto opened = call.app->open_uri(address); !opened) return std::unexpected(opened.error());
    return records::BodyAnswer{std::monostate{}};
}

}  // namespace wordmere::shell
