/*
 * Bundles the key, document and signature constants, in that order, into one value.
 */
#include "wordmere/shell/trust_root.hpp"

namespace wordmere::shell {

TrustRootTexts builtin_trust_root() {
    return {WORDMERE_TRUST_ROOT_KEY, WORDMERE_TRUST_DOCUMENT, WORDMERE_TRUST_SIGNATURE};
}

}  // namespace wordmere::shell
