#include "wordmere/update/build_info.hpp"

namespace wordmere::update {

namespace {
constexpr std::string_view kLayout = WORDMERE_INSTALL_LAYOUT;
}

std::string_view compiled_core_version() {
    return WORDMERE_CORE_VERSION;
}

std::string_view compiled_source_revision() {
    return WORDMERE_SOURCE_REVISION;
}

std::string compiled_build_id() {
    std::string id(kReleaseChannel);
    id += '/';
    id += compiled_core_version();
    id += '/';
    id += compiled_source_revision();
    return id;
}

InstallLayout compiled_install_layout() {
    if (kLayout == "single_file") return InstallLayout::single_file;
    if (kLayout == "folder") return InstallLayout::folder;
    return InstallLayout::none;
}

std::string_view compiled_feed_base() {
    return WORDMERE_CORE_FEED_BASE;
}

std::string_view layout_name(InstallLayout layout) {
    switch (layout) {
        case InstallLayout::single_file:
            return "single_file";
        case InstallLayout::folder:
            return "folder";
        case InstallLayout::none:
            break;
    }
    return "none";
}

}  // namespace wordmere::update
