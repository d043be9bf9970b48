/*
 * Builds origin strings and decides from them whether a redirect may be followed.
 * trusted_origin_rule wraps the decision in a callable that get() asks before each hop, passing
 * the addresses requested so far.
 */
#include "wordmere/net/trusted_origin.hpp"

#include <algorithm>
#include <memory>

namespace wordmere::net {

std::optional<std::string> origin_of(const base::Url& url) {
    if ((url.scheme != "http" && url.scheme != "https") || url.host.empty()) return std::nullopt;
    std::string text = url.scheme + "://" + url.host;
    if (url.port) text += ":" + std::to_string(*url.port);
    return text;
}

std::optional<std::string> trusted_origin_redirect_rule(const TrustedOriginRedirect& state,
                                                        const RedirectAttempt& attempt) {
    // `previous` includes the first address, so five entries mean four redirects were already
    // followed.
    if (attempt.previous.size() >= 5) return std::string("Слишком много перенаправлений");
    const std::string untrusted = "Перенаправление на недоверенный origin";
    if (attempt.next.scheme != "https") return untrusted;
    const auto next = origin_of(attempt.next);
    if (!next) return untrusted;
    // The port is absent exactly when it is the scheme's default, so the serializations compare
    // the scheme, the host and the port.
    if (next == origin_of(state.first)) return std::nullopt;
    // An exact text comparison: an entry with a trailing slash or an explicit ":443" never
    // matches.
    if (std::ranges::find(state.trusted_origins, *next) != state.trusted_origins.end())
        return std::nullopt;
    return untrusted;
}

RedirectRule trusted_origin_rule(TrustedOriginRedirect state) {
    // Copies of the returned rule share this one constant state.
    auto shared = std::make_shared<const TrustedOriginRedirect>(std::move(state));
    return [shared](const RedirectAttempt& attempt) {
        return trusted_origin_redirect_rule(*shared, attempt);
    };
}

}  // namespace wordmere::net
