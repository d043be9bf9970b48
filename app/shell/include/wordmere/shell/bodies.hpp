#pragma once

// The command bodies the shell answers itself (the working folder, the donation page), because
// they need the desktop rather than a service of the core.

#include <string_view>

#include "wordmere/shell/dispatcher.hpp"

namespace wordmere::shell {

// The bodies the shell itself provides.

// The folder the user chose for the library: the parent of the library folder, as a native path
// record and its display text; answered inline with t_service_ms 0.
model::Result<records::BodyAnswer> working_folder_body(const Invocation& call,
                                                       records::RequestData data);

// Opens one of the two donation pages in the user's browser: "en" picks the first, any other
// language or none the second.
model::Result<records::BodyAnswer> open_donation_body(const Invocation& call,
                                                      records::RequestData data);

// An address with the scheme "https", a host, no user name or password, and no white space or
// control characters.
bool is_https_address(std::string_view address);

}  // namespace wordmere::shell
