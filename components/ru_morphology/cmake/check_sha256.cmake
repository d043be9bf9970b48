# Fails (and removes the file) when FILE's SHA-256 is not SHA256.
file(SHA256 "${FILE}" sum)
if(NOT sum STREQUAL SHA256)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "${FILE} has SHA-256 ${sum}, expected ${SHA256}")
endif()
