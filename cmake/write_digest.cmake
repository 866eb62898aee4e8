# Build-time step: writes the digest translation unit for the file PROGRAM.
file(SHA256 "${PROGRAM}" HELPER_DIGEST)
configure_file("${TEMPLATE}" "${OUTPUT}.tmp" @ONLY)
# Only touch the output when the digest changed, so nothing relinks needlessly.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
