#pragma once

// A link as an import source: the core downloads it into "download" of a fresh staging folder and
// the file then goes on like one the user picked. The body streams to ".download.part" and gets
// its name only once it is complete and on the disk; any failure removes the staging folder with
// whatever arrived. The session's download progress is set while the body arrives and removed
// when the download ends.
//
// Redirects: at most four, to http or https with a host and no credentials; never from https
// down to http, and never to this machine (loopback or unspecified addresses, "localhost") unless
// the link itself named it, so that a remote server cannot point the download at a local service.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/model/error.hpp"
#include "wordmere/net/https_client.hpp"
#include "wordmere/sources/working_selection.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::sources {

// Used when neither the answer's headers nor its address give a plain file name.
inline constexpr std::string_view kFallbackDownloadName = "dictionary.zip";

struct DownloadSettings {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds idle_timeout{30'000};
    // Trusted certificates in place of the system's (tests).
    std::string ca_file;
};

struct DownloadedSource {
    std::filesystem::path path;  // staging folder / "download" / file name
    storage::TempDir staging_folder;
};

// Downloads `link` (an http or https URL). Failures: "download_failed" for the transfer, a
// refused redirect or a status of 400 to 599; "archive_limit" for more than 32 GiB announced or
// received; "module_session_closed" when the session closes while the body arrives; the codes of
// a local file operation; the failure of `create_staging_dir`.
model::Result<DownloadedSource> download_import_source(
    std::string_view link,
    const std::function<model::Result<storage::TempDir>()>& create_staging_dir,
    SessionImportState& session, const DownloadSettings& settings = {});

// "Недопустимая переадресация" for a fifth redirect, a scheme other than http and https, no
// host, a user name or a password, a step down from https to http, or a new way onto this machine.
std::optional<std::string> dictionary_redirect_rule(const net::RedirectAttempt& attempt);

// True for "filename" in any ASCII case.
bool is_filename_parameter(std::string_view text);

// The name the answer is saved under: from Content-Disposition ("filename*" in the UTF-8 form
// first, then "filename"), else the last segment of the answering address, else "dictionary.zip".
std::string download_file_name(const net::Response& head);

}  // namespace wordmere::sources
