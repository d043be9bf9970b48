#pragma once

// What this build says of itself to the core update: its version, its build id (the release
// channel word, "/", the version, "/", 40 lowercase hexadecimal digits of the source revision)
// and how it installs a new build. All compiled in from the build's settings.

#include <cstdint>
#include <string>
#include <string_view>

namespace wordmere::update {

inline constexpr std::string_view kReleaseChannel = "zuno";
// The profile schema this build opens.
inline constexpr std::uint32_t kProfileSchema = 2;

// How this build replaces itself: not at all (a source build), as one executable file, or as
// the whole folder it was installed in.
enum class InstallLayout { none, single_file, folder };

std::string_view compiled_core_version();
std::string_view compiled_source_revision();
// "zuno/<version>/<revision>".
std::string compiled_build_id();
InstallLayout compiled_install_layout();
// The release feed's base address: HTTPS, ending in "/Wordmere/core/zuno/".
std::string_view compiled_feed_base();
// A certificate authority file the update's requests trust besides the system's: empty in every
// shipped build (only the end-to-end test's build of the executable names one).
std::string compiled_extra_ca_file();
// "none", "single_file" or "folder".
std::string_view layout_name(InstallLayout layout);

}  // namespace wordmere::update
