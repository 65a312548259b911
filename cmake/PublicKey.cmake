# Resolves the launcher's built-in public keys and turns them into source pieces.
# SOLVANE_PUBLIC_KEY_FILE names one or more files (a ;-list), each holding one
# or more PEM public keys; the launcher accepts documents signed by any of them,
# which lets a publisher move to a new key without locking players out.
# Without an explicit key two development key pairs are generated in the build
# tree (the second stands for the next key of a rotation). Whatever the source,
# only public halves are ever written into the build: each key is checked, then
# copied through `openssl pkey -pubout`.
set(SOLVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
find_program(OPENSSL_COMMAND openssl REQUIRED)

# Refuses (FATAL_ERROR) anything but an RSA public key of at least 2048 bits.
# `shown` names the file the key came from.
function(solvane_check_public_key file shown)
  file(STRINGS "${file}" _private_lines REGEX "PRIVATE KEY")
  if(_private_lines)
    message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE holds a private key: ${shown}\n"
                        "Give the public half only (openssl pkey -in <private> -pubout).")
  endif()
  execute_process(
    COMMAND "${OPENSSL_COMMAND}" rsa -pubin -in "${file}" -noout -text
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _text ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE is not an RSA public key in PEM form: ${shown}")
  endif()
  if(NOT _text MATCHES "Public-Key: \\(([0-9]+) bit\\)")
    message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE: cannot tell the key size of ${shown}")
  endif()
  if(CMAKE_MATCH_1 LESS 2048)
    message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE is an RSA key of ${CMAKE_MATCH_1} bits; "
                        "at least 2048 bits are required: ${shown}")
  endif()
endfunction()

function(solvane_generate_dev_pair private public)
  if(EXISTS "${public}")
    return()
  endif()
  execute_process(
    COMMAND "${OPENSSL_COMMAND}" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
            -pkeyopt rsa_keygen_pubexp:65537 -out "${private}"
    RESULT_VARIABLE _rc1 OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND "${OPENSSL_COMMAND}" pkey -in "${private}" -pubout -out "${public}"
    RESULT_VARIABLE _rc2 OUTPUT_QUIET ERROR_QUIET)
  if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0)
    message(FATAL_ERROR "Could not generate the development key pair ${private}")
  endif()
  file(CHMOD "${private}" PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

if(SOLVANE_PUBLIC_KEY_FILE STREQUAL "")
  if(SOLVANE_RELEASE)
    message(FATAL_ERROR "SOLVANE_RELEASE=ON needs SOLVANE_PUBLIC_KEY_FILE: refusing to build a release with a development key")
  endif()
  set(SOLVANE_DEV_KEY_DIR "${CMAKE_BINARY_DIR}/dev-key")
  file(MAKE_DIRECTORY "${SOLVANE_DEV_KEY_DIR}")
  solvane_generate_dev_pair("${SOLVANE_DEV_KEY_DIR}/private.pem" "${SOLVANE_DEV_KEY_DIR}/public.pem")
  solvane_generate_dev_pair("${SOLVANE_DEV_KEY_DIR}/next-private.pem"
                            "${SOLVANE_DEV_KEY_DIR}/next-public.pem")
  message(STATUS "No SOLVANE_PUBLIC_KEY_FILE given: using the development key pairs in ${SOLVANE_DEV_KEY_DIR} (private halves stay in the build tree)")
  set(_given_files "${SOLVANE_DEV_KEY_DIR}/public.pem" "${SOLVANE_DEV_KEY_DIR}/next-public.pem")
  set(SOLVANE_DEV_PRIVATE_KEY "${SOLVANE_DEV_KEY_DIR}/private.pem")
  set(SOLVANE_DEV_NEXT_PRIVATE_KEY "${SOLVANE_DEV_KEY_DIR}/next-private.pem")
  set(SOLVANE_DEV_NEXT_PUBLIC_KEY "${SOLVANE_DEV_KEY_DIR}/next-public.pem")
else()
  set(_given_files ${SOLVANE_PUBLIC_KEY_FILE})
  foreach(_file IN LISTS _given_files)
    if(NOT EXISTS "${_file}" OR IS_DIRECTORY "${_file}")
      message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE does not exist: ${_file}")
    endif()
  endforeach()
  set(SOLVANE_DEV_PRIVATE_KEY "")
  set(SOLVANE_DEV_NEXT_PRIVATE_KEY "")
  set(SOLVANE_DEV_NEXT_PUBLIC_KEY "")
endif()

# Every PEM public key of every given file, each checked and copied in its
# canonical form (whatever else a file held stays out) to keys/<n>.pem.
set(_key_dir "${SOLVANE_GENERATED_DIR}/keys")
file(REMOVE_RECURSE "${_key_dir}")
file(MAKE_DIRECTORY "${_key_dir}")
set(_canonical_keys "")
set(_fingerprints "")
set(_count 0)
foreach(_file IN LISTS _given_files)
  file(STRINGS "${_file}" _private_lines REGEX "PRIVATE KEY")
  if(_private_lines)
    solvane_check_public_key("${_file}" "${_file}")
  endif()
  file(READ "${_file}" _content)
  string(REGEX MATCHALL "-----BEGIN PUBLIC KEY-----[^-]*-----END PUBLIC KEY-----" _blocks
         "${_content}")
  if(NOT _blocks)
    # Not one block of the expected form: the check says what is wrong.
    solvane_check_public_key("${_file}" "${_file}")
  endif()
  foreach(_block IN LISTS _blocks)
    set(_raw "${_key_dir}/given-${_count}.pem")
    set(_key "${_key_dir}/${_count}.pem")
    file(WRITE "${_raw}" "${_block}\n")
    solvane_check_public_key("${_raw}" "${_file}")
    execute_process(
      COMMAND "${OPENSSL_COMMAND}" pkey -pubin -in "${_raw}" -pubout -out "${_key}"
      RESULT_VARIABLE _rc1 ERROR_QUIET)
    execute_process(
      COMMAND "${OPENSSL_COMMAND}" pkey -pubin -in "${_raw}" -outform DER -out "${_key}.der"
      RESULT_VARIABLE _rc2 ERROR_QUIET)
    file(REMOVE "${_raw}")
    if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0)
      message(FATAL_ERROR "Could not copy a public key from ${_file}")
    endif()
    file(SHA256 "${_key}.der" _fingerprint)
    file(REMOVE "${_key}.der")
    if(_fingerprint IN_LIST _fingerprints)
      message(STATUS "SOLVANE_PUBLIC_KEY_FILE: a key of ${_file} is given twice; it is built in once")
      file(REMOVE "${_key}")
      continue()
    endif()
    list(APPEND _fingerprints "${_fingerprint}")
    list(APPEND _canonical_keys "${_key}")
    math(EXPR _count "${_count} + 1")
  endforeach()
endforeach()

# All built-in keys in one PEM file, in their order (tests and tools read it).
set(SOLVANE_EFFECTIVE_PUBLIC_KEY "${SOLVANE_GENERATED_DIR}/public_key.pem")
file(WRITE "${SOLVANE_EFFECTIVE_PUBLIC_KEY}" "")
foreach(_key IN LISTS _canonical_keys)
  file(READ "${_key}" _pem)
  file(APPEND "${SOLVANE_EFFECTIVE_PUBLIC_KEY}" "${_pem}")
endforeach()

# Each key's text is emitted as pieces of 1 to 16 bytes, so no whole PEM ever
# stands as one constant in the program.
set(_pieces "")
set(_state 7)
set(_index 0)
foreach(_key IN LISTS _canonical_keys)
  file(READ "${_key}" _pem_hex HEX)
  string(LENGTH "${_pem_hex}" _hex_len)
  math(EXPR _byte_len "${_hex_len} / 2")
  string(APPEND _pieces "    case ${_index}:\n      text.reserve(${_byte_len});\n")
  set(_pos 0)
  while(_pos LESS _byte_len)
    math(EXPR _state "(${_state} * 1103515245 + 12345) % 2147483648")
    math(EXPR _size "(${_state} / 65536) % 16 + 1")
    math(EXPR _left "${_byte_len} - ${_pos}")
    if(_size GREATER _left)
      set(_size ${_left})
    endif()
    math(EXPR _hex_pos "${_pos} * 2")
    math(EXPR _hex_size "${_size} * 2")
    string(SUBSTRING "${_pem_hex}" ${_hex_pos} ${_hex_size} _piece_hex)
    string(REGEX REPLACE "(..)" "'\\\\x\\1'," _piece_bytes "${_piece_hex}")
    string(APPEND _pieces "      appendPiece(text, {${_piece_bytes}});\n")
    math(EXPR _pos "${_pos} + ${_size}")
  endwhile()
  string(APPEND _pieces "      break;\n")
  math(EXPR _index "${_index} + 1")
endforeach()
set(SOLVANE_KEY_COUNT ${_count})
set(SOLVANE_KEY_PIECES "${_pieces}")
# The SHA-256 of each key's DER SubjectPublicKeyInfo, as one record the
# publisher's tool finds in a launcher executable.
string(REPLACE ";" "," SOLVANE_KEY_FINGERPRINTS "${_fingerprints}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/public_key_pieces.inc.in"
               "${SOLVANE_GENERATED_DIR}/public_key_pieces.inc" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/cmake/public_key_record.inc.in"
               "${SOLVANE_GENERATED_DIR}/public_key_record.inc" @ONLY)
