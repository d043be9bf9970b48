# The build's settings: the addresses and keys a build is published with. Every one is a cache
# variable set here and nowhere else; the core's sources see them as compile definitions (where
# each component's CMakeLists hands them on) and the page's build sees the ones the page needs
# as VITE_* variables (WORDMERE_PAGE_BUILD_ENV, below). A setting left empty switches its
# feature off: the page then offers none of its controls, and the core refuses its commands.
#
#   WORDMERE_CATALOG_BASE       the module catalog's server, "https://<host>[:<port>]"; the page
#                               asks the core to check <base>/Wordmere/modules/zuno/catalog.json
#                               and its ".sig". Empty: no catalog, no module installs or updates.
#   WORDMERE_CORE_FEED_BASE     the core release feed, "https://<host>/Wordmere/core/zuno/".
#                               Empty: no core update check and no online install.
#   WORDMERE_INSTALL_LAYOUT     how this build is installed: none (a source build), single_file
#                               or folder. none: the core cannot replace itself.
#   WORDMERE_SOURCE_REVISION    the 40-digit source revision in this build's id.
#   WORDMERE_UPDATER_PUBKEY     base64 of the minisign public key file that core releases are
#                               signed with. The committed default is a placeholder whose private
#                               half exists nowhere: no release verifies under it.
#   WORDMERE_DONATION_URL_EN    the English donation page (HTTPS). Empty: no donation button in
#   WORDMERE_DONATION_URL_OTHER the English page; the same for the other languages.
#
# The trust root of modules and catalogs has its own file (cmake/TrustRoot.cmake).

set(WORDMERE_CATALOG_BASE "" CACHE STRING
    "The module catalog's server, https://<host>[:<port>] (empty: no module catalog)")
if(NOT WORDMERE_CATALOG_BASE MATCHES "^(https://[^/?#@ ]+)?$")
  message(FATAL_ERROR "WORDMERE_CATALOG_BASE must be empty or https://<host>[:<port>]")
endif()

set(WORDMERE_CORE_FEED_BASE "" CACHE STRING
    "The core release feed's base address, https://<host>/Wordmere/core/zuno/ (empty: none)")
# The placeholder earlier builds held in their cache names no feed: it means none.
if(WORDMERE_CORE_FEED_BASE STREQUAL "https://updates.wordmere.invalid/Wordmere/core/zuno/")
  set_property(CACHE WORDMERE_CORE_FEED_BASE PROPERTY VALUE "")
endif()
if(NOT WORDMERE_CORE_FEED_BASE MATCHES "^(https://[^/?#@ ]+/Wordmere/core/zuno/)?$")
  message(FATAL_ERROR "WORDMERE_CORE_FEED_BASE must be empty or https://<host>/Wordmere/core/zuno/")
endif()

set(WORDMERE_INSTALL_LAYOUT "none" CACHE STRING
    "How this build installs a new core: none (a source build), single_file or folder")
set_property(CACHE WORDMERE_INSTALL_LAYOUT PROPERTY STRINGS none single_file folder)
if(NOT WORDMERE_INSTALL_LAYOUT MATCHES "^(none|single_file|folder)$")
  message(FATAL_ERROR "WORDMERE_INSTALL_LAYOUT must be none, single_file or folder")
endif()

set(WORDMERE_SOURCE_REVISION "0000000000000000000000000000000000000000" CACHE STRING
    "The source revision in this build's id: 40 lowercase hexadecimal digits")
if(NOT WORDMERE_SOURCE_REVISION MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "WORDMERE_SOURCE_REVISION must be lowercase hexadecimal digits")
endif()
string(LENGTH "${WORDMERE_SOURCE_REVISION}" _revision_length)
if(NOT _revision_length EQUAL 40)
  message(FATAL_ERROR "WORDMERE_SOURCE_REVISION must be 40 digits long")
endif()

set(WORDMERE_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzhGMENFQjREOUYzMkI5NApSV1NVSy9QWnRNN3dlRGpYdmNld2FpcEwydklITkRoelYvQVVwYTNTeFBkL0tMU1BjQS8xOVR4ZAo="
    CACHE STRING "The updater's public key: base64 of a minisign public key file (152 characters)")
if(NOT WORDMERE_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "WORDMERE_UPDATER_PUBKEY is not base64 text")
endif()

set(WORDMERE_DONATION_URL_EN "" CACHE STRING "HTTPS address of the English donation page")
set(WORDMERE_DONATION_URL_OTHER "" CACHE STRING
    "HTTPS address of the donation page for other languages")
foreach(_donation WORDMERE_DONATION_URL_EN WORDMERE_DONATION_URL_OTHER)
  # The address reaches a compile definition: no quote or backslash may end it early.
  if(NOT "${${_donation}}" MATCHES "^(https://[^\"\\\\ ]+)?$")
    message(FATAL_ERROR "${_donation} must be empty or an https:// address")
  endif()
endforeach()

# What the page's build is told: the catalog's server as it is, and for the other features only
# whether this build has them (the page never holds the addresses it does not call).
set(_page_flags)
foreach(_pair "CORE_FEED;WORDMERE_CORE_FEED_BASE" "DONATION_EN;WORDMERE_DONATION_URL_EN"
              "DONATION_OTHER;WORDMERE_DONATION_URL_OTHER")
  list(GET _pair 0 _flag)
  list(GET _pair 1 _setting)
  if("${${_setting}}" STREQUAL "")
    list(APPEND _page_flags "VITE_WORDMERE_${_flag}=")
  else()
    list(APPEND _page_flags "VITE_WORDMERE_${_flag}=1")
  endif()
endforeach()
set(WORDMERE_PAGE_BUILD_ENV "VITE_WORDMERE_CATALOG_BASE=${WORDMERE_CATALOG_BASE}" ${_page_flags})
