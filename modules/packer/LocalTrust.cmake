# A trust root of this build's own, for builds given no release keys: the trust-root settings
# still hold their committed defaults, whose private half exists nowhere, so nothing signed could
# ever verify under them. Instead two key pairs are made once in the build folder: a root, whose
# public half becomes the trust root and whose private half signs the trust document here, and
# the release key ("author") that the document names and that signs the starter packages.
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
file(MAKE_DIRECTORY ${_dir})

# Two key pairs, as a release has them: the root signs only the trust document, the release key
# it names ("author") signs the modules.
function(_wordmere_local_key name out_public)
  set(key ${_dir}/${name}.pem)
  if(NOT EXISTS ${key})
    execute_process(COMMAND ${WORDMERE_OPENSSL} genpkey -algorithm ed25519 -out ${key}.part
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not make the build's key ${name}")
    endif()
    file(CHMOD ${key}.part PERMISSIONS OWNER_READ OWNER_WRITE)
    file(RENAME ${key}.part ${key})
  endif()
  # The raw public key is the last 32 bytes of its DER form.
  execute_process(COMMAND ${WORDMERE_OPENSSL} pkey -in ${key} -pubout -outform DER
                  COMMAND tail -c 32
                  COMMAND ${WORDMERE_OPENSSL} base64 -A
                  OUTPUT_VARIABLE public OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT public MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "could not read the public half of the build's key ${name}")
  endif()
  set(${out_public} ${public} PARENT_SCOPE)
endfunction()

_wordmere_local_key(root _public)
_wordmere_local_key(author _author)
set(_key ${_dir}/root.pem)

set(_document "{\"revision\":1,\"keys\":{\"author\":{\"public_key\":\"${_author}\",\"validation\":false}},\"revoked_keys\":[],\"revoked_artifacts\":[]}")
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
set(WORDMERE_STARTER_SIGNING_KEY ${_dir}/author.pem)
message(STATUS "Trust root: keys of this build (${_dir}) sign the starter packages")
