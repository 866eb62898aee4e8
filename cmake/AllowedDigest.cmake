# The one digest the service will launch, fixed when the service is built:
#   -DALLOWED_SHA256=<64 lowercase hex>  or  -DALLOWED_EXECUTABLE=<file>.
# With neither, it is the digest of the bundled sample program of this build,
# computed once the sample is linked. The digest lives in a translation unit of
# its own, so another digest only recompiles that file and relinks.
set(ALLOWED_SHA256 "" CACHE STRING "SHA-256 (64 lowercase hex) of the only executable the service launches")
set(ALLOWED_EXECUTABLE "" CACHE FILEPATH "Executable whose SHA-256 the service allows (digest taken at configure time)")

set(_digest_cpp "${CMAKE_BINARY_DIR}/generated/allowed_sha256.cpp")

if(NOT ALLOWED_SHA256 STREQUAL "" AND NOT ALLOWED_EXECUTABLE STREQUAL "")
  message(FATAL_ERROR "Give either ALLOWED_SHA256 or ALLOWED_EXECUTABLE, not both.")
endif()

if(NOT ALLOWED_SHA256 STREQUAL "")
  string(LENGTH "${ALLOWED_SHA256}" _len)
  if(NOT _len EQUAL 64)
    message(FATAL_ERROR "ALLOWED_SHA256 must be exactly 64 characters; got ${_len}: '${ALLOWED_SHA256}'.")
  endif()
  if(NOT ALLOWED_SHA256 MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "ALLOWED_SHA256 may hold only the lowercase hexadecimal digits 0-9 and a-f: '${ALLOWED_SHA256}'.")
  endif()
  set(HELPER_DIGEST "${ALLOWED_SHA256}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/allowed_sha256.cpp.in" "${_digest_cpp}" @ONLY)
  set(HELPER_ALLOWED_PROGRAM "")
elseif(NOT ALLOWED_EXECUTABLE STREQUAL "")
  if(NOT EXISTS "${ALLOWED_EXECUTABLE}" OR IS_DIRECTORY "${ALLOWED_EXECUTABLE}")
    message(FATAL_ERROR "ALLOWED_EXECUTABLE does not name an existing file: '${ALLOWED_EXECUTABLE}'.")
  endif()
  file(SHA256 "${ALLOWED_EXECUTABLE}" HELPER_DIGEST)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/allowed_sha256.cpp.in" "${_digest_cpp}" @ONLY)
  # Re-run configure when the file changes, so the digest never goes stale.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ALLOWED_EXECUTABLE}")
  set(HELPER_ALLOWED_PROGRAM "${ALLOWED_EXECUTABLE}")
else()
  add_custom_command(
    OUTPUT "${_digest_cpp}"
    COMMAND "${CMAKE_COMMAND}" -DPROGRAM=$<TARGET_FILE:sample_program>
            -DTEMPLATE=${CMAKE_SOURCE_DIR}/cmake/allowed_sha256.cpp.in -DOUTPUT=${_digest_cpp}
            -P "${CMAKE_SOURCE_DIR}/cmake/write_digest.cmake"
    DEPENDS sample_program "${CMAKE_SOURCE_DIR}/cmake/allowed_sha256.cpp.in" "${CMAKE_SOURCE_DIR}/cmake/write_digest.cmake"
    COMMENT "Taking the digest of the bundled sample program")
  set(HELPER_ALLOWED_PROGRAM "$<TARGET_FILE:sample_program>")
endif()

add_library(allowed_digest STATIC "${_digest_cpp}")
target_include_directories(allowed_digest PUBLIC "${CMAKE_SOURCE_DIR}/src")
