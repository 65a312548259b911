# SOLVANE_CA_BUNDLE names a PEM file of CA certificates at configure time; the
# program carries its text (SOLVANE_CA_BUNDLE_TEXT, for build_settings.h) and
# never reads a file for its trust at run time. Empty: the system's trust.
# Configure refuses a file that cannot be read, that holds no certificate or
# that holds a private key.

set(SOLVANE_CA_BUNDLE_TEXT "")
if(NOT SOLVANE_CA_BUNDLE STREQUAL "")
  if(NOT EXISTS "${SOLVANE_CA_BUNDLE}" OR IS_DIRECTORY "${SOLVANE_CA_BUNDLE}")
    message(FATAL_ERROR "SOLVANE_CA_BUNDLE names no file: \"${SOLVANE_CA_BUNDLE}\"")
  endif()
  file(READ "${SOLVANE_CA_BUNDLE}" SOLVANE_CA_BUNDLE_TEXT)
  if(SOLVANE_CA_BUNDLE_TEXT MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "SOLVANE_CA_BUNDLE holds a private key: \"${SOLVANE_CA_BUNDLE}\"")
  endif()
  if(NOT SOLVANE_CA_BUNDLE_TEXT MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "SOLVANE_CA_BUNDLE holds no PEM certificate: \"${SOLVANE_CA_BUNDLE}\"")
  endif()
  # The text goes into a raw string literal ending in )solvane_ca".
  if(SOLVANE_CA_BUNDLE_TEXT MATCHES "\\)solvane_ca\"")
    message(FATAL_ERROR "SOLVANE_CA_BUNDLE holds text that cannot be embedded")
  endif()
  # A changed bundle is embedded anew.
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                              "${SOLVANE_CA_BUNDLE}")
endif()
