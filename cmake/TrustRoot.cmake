# The trust root compiled into the build: the public half of the project's root key, the first
# trust document and the root's signature over it, each as standard base64. The root signs only
# trust documents and stays offline; the document names the release key ("author") that signs
# modules and catalogs. Neither private half is ever part of the repository.
#
# Override all three together, for example with a locally generated root:
#   cmake --preset asan -DWORDMERE_TRUST_ROOT_KEY=... -DWORDMERE_TRUST_DOCUMENT=...
#         -DWORDMERE_TRUST_SIGNATURE=...
# The signature covers "WORDMERE-TRUST/v1", one zero byte, then the document's bytes.

set(WORDMERE_TRUST_ROOT_KEY "6zoUfPpBsMBjJ68R7onGKkxQf/nCAlZ+dfYbCYQE7X4="
  CACHE STRING "Base64 of the 32-byte Ed25519 public key of the trust root")
set(WORDMERE_TRUST_DOCUMENT
  "eyJyZXZpc2lvbiI6MSwia2V5cyI6eyJhdXRob3IiOnsicHVibGljX2tleSI6IkcyS092MWpMWm15Y1dqbm1vWWJyNGpFclZiSWNQVTJQZ0p1dEgzWEkyOXc9IiwidmFsaWRhdGlvbiI6ZmFsc2V9fSwicmV2b2tlZF9rZXlzIjpbXSwicmV2b2tlZF9hcnRpZmFjdHMiOltdfQ=="
  CACHE STRING "Base64 of the built-in trust document (compact JSON, signed by the root)")
set(WORDMERE_TRUST_SIGNATURE
  "0vSpw0nXV1CDQWVcFjFjAMnY2ucmNSs04Mw9+tCJ4oL8pM2hTBbdQOdYYiaqiuTWEfnm0CqVPU+VtjR7QWP7Ag=="
  CACHE STRING "Base64 of the root's 64-byte Ed25519 signature of the trust document")

# A build given none of its own gets a root and release key made for it, which also sign its
# starter packages (modules/packer/LocalTrust.cmake).
set(_wordmere_default_trust_root_key "6zoUfPpBsMBjJ68R7onGKkxQf/nCAlZ+dfYbCYQE7X4=")
include(${PROJECT_SOURCE_DIR}/modules/packer/LocalTrust.cmake)

# Only the base64 alphabet reaches the compiler's command line.
foreach(_trust_text WORDMERE_TRUST_ROOT_KEY WORDMERE_TRUST_DOCUMENT WORDMERE_TRUST_SIGNATURE)
  if(NOT "${${_trust_text}}" MATCHES "^[A-Za-z0-9+/=]*$")
    message(FATAL_ERROR "${_trust_text} is not base64 text")
  endif()
endforeach()
