#include "wordmere/update/build_info.hpp"

#include <cstdlib>

namespace wordmere::update {

namespace {

constexpr std::string_view kLayout = WORDMERE_INSTALL_LAYOUT;

#ifdef WORDMERE_SETTINGS_FROM_TEST_ENVIRONMENT
// The end-to-end test's build of the executable: its feed is a loopback server whose port and
// certificate exist only while the test runs, and one build serves both layouts. The shipped
// executable is never compiled with this, so no environment can point it elsewhere.
std::string_view from_test_environment(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : fallback;
}
#else
std::string_view from_test_environment(const char*, std::string_view fallback) {
    return fallback;
}
#endif

std::string_view layout_setting() {
    return from_test_environment("WORDMERE_TEST_INSTALL_LAYOUT", kLayout);
}

}  // namespace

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
    const auto layout = layout_setting();
    if (layout == "single_file") return InstallLayout::single_file;
    if (layout == "folder") return InstallLayout::folder;
    return InstallLayout::none;
}

std::string_view compiled_feed_base() {
    return from_test_environment("WORDMERE_TEST_CORE_FEED_BASE", WORDMERE_CORE_FEED_BASE);
}

std::string compiled_extra_ca_file() {
    return std::string(from_test_environment("WORDMERE_TEST_CA_FILE", ""));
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
