# The compiled-in public root authorities: generated at build time from
# Debian's ca-certificates (the current Mozilla set) into an include file of
# the crypto library.
set(PBX_CA_FOLDER "/usr/share/ca-certificates/mozilla" CACHE PATH "Folder of the public root certificates (.crt)")
if(NOT IS_DIRECTORY "${PBX_CA_FOLDER}")
  message(FATAL_ERROR "${PBX_CA_FOLDER} not found: install the Debian package 'ca-certificates'")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB PBX_CA_FILES CONFIGURE_DEPENDS "${PBX_CA_FOLDER}/*.crt")
set(PBX_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
add_custom_command(
  OUTPUT "${PBX_GENERATED_DIR}/crypto/public_roots.inc"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PBX_GENERATED_DIR}/crypto"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/make_public_roots.py"
          "${PBX_CA_FOLDER}" "${PBX_GENERATED_DIR}/crypto/public_roots.inc"
  DEPENDS "${CMAKE_SOURCE_DIR}/scripts/make_public_roots.py" ${PBX_CA_FILES}
  COMMENT "Generating the public root authorities from ${PBX_CA_FOLDER}"
  VERBATIM)
target_sources(pbx_crypto PRIVATE "${PBX_GENERATED_DIR}/crypto/public_roots.inc")
target_include_directories(pbx_crypto PRIVATE "${PBX_GENERATED_DIR}")
