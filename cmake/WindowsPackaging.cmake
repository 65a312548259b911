# Authenticode signing of the Windows programs (osslsigncode) and the
# installer Solvane-Setup.exe (NSIS, makensis). Both run on this machine.
#
# Signing is on when an identity is given: SOLVANE_SIGN_PKCS12, or
# SOLVANE_SIGN_CERT with SOLVANE_SIGN_KEY. The password of an encrypted key or
# PKCS#12 file comes from SOLVANE_SIGN_PASSWORD_FILE or, at build time, from
# the environment variable SOLVANE_SIGN_PASSWORD; it never appears on a
# command line.
set(SOLVANE_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and key")
set(SOLVANE_SIGN_CERT "" CACHE FILEPATH "PEM code-signing certificate (chain), with SOLVANE_SIGN_KEY")
set(SOLVANE_SIGN_KEY "" CACHE FILEPATH "PEM key of SOLVANE_SIGN_CERT")
set(SOLVANE_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the password of the signing key (else the SOLVANE_SIGN_PASSWORD variable)")
set(SOLVANE_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for signatures")

set(SOLVANE_SIGNING OFF)
if(SOLVANE_SIGN_PKCS12 OR SOLVANE_SIGN_CERT OR SOLVANE_SIGN_KEY)
  if(SOLVANE_SIGN_PKCS12 AND (SOLVANE_SIGN_CERT OR SOLVANE_SIGN_KEY))
    message(FATAL_ERROR "give SOLVANE_SIGN_PKCS12 or SOLVANE_SIGN_CERT with SOLVANE_SIGN_KEY, "
                        "not both")
  endif()
  if(NOT SOLVANE_SIGN_PKCS12 AND NOT (SOLVANE_SIGN_CERT AND SOLVANE_SIGN_KEY))
    message(FATAL_ERROR "SOLVANE_SIGN_CERT and SOLVANE_SIGN_KEY go together")
  endif()
  foreach(_file SOLVANE_SIGN_PKCS12 SOLVANE_SIGN_CERT SOLVANE_SIGN_KEY SOLVANE_SIGN_PASSWORD_FILE)
    if(${_file} AND NOT EXISTS "${${_file}}")
      message(FATAL_ERROR "${_file}: ${${_file}} not found")
    endif()
  endforeach()
  find_program(SOLVANE_OSSLSIGNCODE osslsigncode)
  if(NOT SOLVANE_OSSLSIGNCODE)
    message(FATAL_ERROR "signing needs osslsigncode (Debian package osslsigncode)")
  endif()
  set(SOLVANE_SIGNING ON)
  message(STATUS "Windows programs are signed with Authenticode")
elseif(SOLVANE_RELEASE)
  message(WARNING "a release build without a code-signing identity: Solvane.exe and the "
                  "installer stay unsigned (set SOLVANE_SIGN_PKCS12, or SOLVANE_SIGN_CERT and "
                  "SOLVANE_SIGN_KEY)")
endif()

# The signing script with the identity in its environment (paths only).
set(SOLVANE_SIGN_ENVIRONMENT
    "SOLVANE_SIGN_PKCS12=${SOLVANE_SIGN_PKCS12}" "SOLVANE_SIGN_CERT=${SOLVANE_SIGN_CERT}"
    "SOLVANE_SIGN_KEY=${SOLVANE_SIGN_KEY}" "SOLVANE_SIGN_PASSWORD_FILE=${SOLVANE_SIGN_PASSWORD_FILE}"
    "SOLVANE_SIGN_TIMESTAMP_URL=${SOLVANE_SIGN_TIMESTAMP_URL}")
set(SOLVANE_SIGN_SCRIPT "${PROJECT_SOURCE_DIR}/installer/sign.sh")

# Signs the target's file after every link, when signing is on.
function(solvane_sign_after_build target)
  if(NOT SOLVANE_SIGNING)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E env ${SOLVANE_SIGN_ENVIRONMENT}
            bash "${SOLVANE_SIGN_SCRIPT}" "$<TARGET_FILE:${target}>"
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()

# solvane_setup(<name> LAUNCHER <target> OUTPUT <setup.exe> [ALL]): the
# installer around the launcher target's program, signed (with its
# uninstaller) when signing is on.
function(solvane_setup name)
  cmake_parse_arguments(ARG "ALL" "LAUNCHER;OUTPUT" "" ${ARGN})
  find_program(SOLVANE_MAKENSIS makensis)
  if(NOT SOLVANE_MAKENSIS)
    message(FATAL_ERROR "the Windows installer needs makensis (Debian package nsis)")
  endif()
  set(_script "${PROJECT_SOURCE_DIR}/installer/solvane.nsi")
  set(_defines "-DLAUNCHER_EXE=$<TARGET_FILE:${ARG_LAUNCHER}>"
               "-DLAUNCHER_VERSION=${SOLVANE_LAUNCHER_VERSION}" "-DOUT_FILE=${ARG_OUTPUT}")
  if(SOLVANE_SIGNING)
    list(APPEND _defines "-DSIGN_SCRIPT=${SOLVANE_SIGN_SCRIPT}")
  endif()
  set(_all "")
  if(ARG_ALL)
    set(_all ALL)
  endif()
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -E env ${SOLVANE_SIGN_ENVIRONMENT}
            "${SOLVANE_MAKENSIS}" -V2 -WX -NOCD ${_defines} "${_script}"
    DEPENDS ${ARG_LAUNCHER} "$<TARGET_FILE:${ARG_LAUNCHER}>" "${_script}" "${SOLVANE_SIGN_SCRIPT}"
    COMMENT "Making ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ${_all} DEPENDS "${ARG_OUTPUT}")
endfunction()
