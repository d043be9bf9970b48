# A trust root of this build's own, for builds given no release keys: the trust-root settings
# still hold their committed defaults, whose private half exists nowhere, so nothing signed could
# ever verify under them. Instead a key pair is made once in the build folder; its public half
# becomes the trust root and the release key ("author") of the trust document, and its private
# half signs that document here and the starter packages in the build.
#
# Included by cmake/TrustRoot.cmake with the committed default root key in
# _wordmere_default_trust_root_key. Sets WORDMERE_TRUST_ROOT_KEY, WORDMERE_TRUST_DOCUMENT and
# WORDMERE_TRUST_SIGNATURE for the rest of the configuration (shadowing the cache), and
# WORDMERE_STARTER_SIGNING_KEY / WORDMERE_STARTER_KEY_ID; a release build gets neither and its
# starter packages are signed outside the build (wordmere-pack-module sign).

set(WORDMERE_STARTER_SIGNING_KEY "")
set(WORDMERE_STARTER_KEY_ID "author")
if(NOT WORDMERE_TRUST_ROOT_KEY STREQUAL _wordmere_default_trust_root_key)
  message(STATUS "Trust root given: the starter packages are left for signing outside the build")
  return()
endif()

find_program(WORDMERE_OPENSSL openssl REQUIRED)
set(_dir ${CMAKE_BINARY_DIR}/local-trust)
set(_key ${_dir}/root.pem)
file(MAKE_DIRECTORY ${_dir})
if(NOT EXISTS ${_key})
  execute_process(COMMAND ${WORDMERE_OPENSSL} genpkey -algorithm ed25519 -out ${_key}.part
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not make the build's signing key")
  endif()
  file(CHMOD ${_key}.part PERMISSIONS OWNER_READ OWNER_WRITE)
  file(RENAME ${_key}.part ${_key})
endif()

# The raw public key is the last 32 bytes of its DER form.
execute_process(COMMAND ${WORDMERE_OPENSSL} pkey -in ${_key} -pubout -outform DER
                COMMAND tail -c 32
                COMMAND ${WORDMERE_OPENSSL} base64 -A
                OUTPUT_VARIABLE _public OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _public MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "could not read the build's public key")
endif()

set(_document "{\"revision\":1,\"keys\":{\"author\":{\"public_key\":\"${_public}\",\"validation\":false}},\"revoked_keys\":[],\"revoked_artifacts\":[]}")
file(WRITE ${_dir}/trust.json "${_document}")
# What is signed: the domain, one zero byte, the document.
execute_process(COMMAND printf "WORDMERE-TRUST/v1\\000" OUTPUT_FILE ${_dir}/domain.bin)
execute_process(COMMAND cat ${_dir}/domain.bin ${_dir}/trust.json OUTPUT_FILE ${_dir}/signed.bin)
execute_process(COMMAND ${WORDMERE_OPENSSL} pkeyutl -sign -inkey ${_key} -rawin
                        -in ${_dir}/signed.bin -out ${_dir}/trust.sig RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "could not sign the build's trust document")
endif()
execute_process(COMMAND ${WORDMERE_OPENSSL} base64 -A -in ${_dir}/trust.json
                OUTPUT_VARIABLE _document_b64 OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${WORDMERE_OPENSSL} base64 -A -in ${_dir}/trust.sig
                OUTPUT_VARIABLE _signature_b64 OUTPUT_STRIP_TRAILING_WHITESPACE)

set(WORDMERE_TRUST_ROOT_KEY "${_public}")
set(WORDMERE_TRUST_DOCUMENT "${_document_b64}")
set(WORDMERE_TRUST_SIGNATURE "${_signature_b64}")
set(WORDMERE_STARTER_SIGNING_KEY ${_key})
message(STATUS "Trust root: a key of this build (${_key}) signs the starter packages")
