#pragma once

// The trusted-origin redirect rule, for downloads of signed artefacts (module packages, the core
// update): a redirect is followed only over HTTPS, to the origin first requested or to one of the
// origins its user trusts, and at most four times.

#include <optional>
#include <string>
#include <vector>

#include "wordmere/base/url.hpp"
#include "wordmere/net/https_client.hpp"

namespace wordmere::net {

// The ASCII serialization of a URL's origin: "scheme://host" with ":port" when the port is not
// the scheme's default; nothing for an opaque origin (any scheme but http and https here).
std::optional<std::string> origin_of(const base::Url& url);

struct TrustedOriginRedirect {
    base::Url first;                           // the address first requested
    std::vector<std::string> trusted_origins;  // each in its ASCII serialization
};

// "Слишком много перенаправлений" once five addresses were requested; "Перенаправление на
// недоверенный origin" for a hop that is not HTTPS or leaves both the first origin and the list.
std::optional<std::string> trusted_origin_redirect_rule(const TrustedOriginRedirect& state,
                                                        const RedirectAttempt& attempt);

// The rule bound to its state, ready for GetOptions::redirect_rule.
RedirectRule trusted_origin_rule(TrustedOriginRedirect state);

}  // namespace wordmere::net
