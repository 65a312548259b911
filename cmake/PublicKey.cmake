# Resolves the launcher's built-in public key and turns it into source pieces.
# Without an explicit key a development key pair is generated in the build tree.
# Whatever the source, only the public half is ever written into the build: the
# key is checked, then copied through `openssl pkey -pubout`.
set(SOLVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
find_program(OPENSSL_COMMAND openssl REQUIRED)

# Refuses (FATAL_ERROR) anything but an RSA public key of at least 2048 bits.
function(solvane_check_public_key file)
  file(STRINGS "${file}" _private_lines REGEX "PRIVATE KEY")
  if(_private_lines)
    message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE holds a private key: ${file}\n"
                        "Give the public half only (openssl pkey -in <private> -pubout).")
  endif()
  execute_process(
    COMMAND "${OPENSSL_COMMAND}" rsa -pubin -in "${file}" -noout -text
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _text ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE is not an RSA public key in PEM form: ${file}")
  endif()
  if(NOT _text MATCHES "Public-Key: \\(([0-9]+) bit\\)")
    message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE: cannot tell the key size of ${file}")
  endif()
  if(CMAKE_MATCH_1 LESS 2048)
    message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE is an RSA key of ${CMAKE_MATCH_1} bits; "
                        "at least 2048 bits are required: ${file}")
  endif()
endfunction()

if(SOLVANE_PUBLIC_KEY_FILE STREQUAL "")
  if(SOLVANE_RELEASE)
    message(FATAL_ERROR "SOLVANE_RELEASE=ON needs SOLVANE_PUBLIC_KEY_FILE: refusing to build a release with a development key")
  endif()
  set(SOLVANE_DEV_KEY_DIR "${CMAKE_BINARY_DIR}/dev-key")
  set(_private "${SOLVANE_DEV_KEY_DIR}/private.pem")
  set(_public "${SOLVANE_DEV_KEY_DIR}/public.pem")
  if(NOT EXISTS "${_public}")
    file(MAKE_DIRECTORY "${SOLVANE_DEV_KEY_DIR}")
    execute_process(
      COMMAND "${OPENSSL_COMMAND}" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
              -pkeyopt rsa_keygen_pubexp:65537 -out "${_private}"
      RESULT_VARIABLE _rc1 OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND "${OPENSSL_COMMAND}" pkey -in "${_private}" -pubout -out "${_public}"
      RESULT_VARIABLE _rc2 OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0)
      message(FATAL_ERROR "Could not generate the development key pair")
    endif()
    file(CHMOD "${_private}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  message(STATUS "No SOLVANE_PUBLIC_KEY_FILE given: using the development key pair in ${SOLVANE_DEV_KEY_DIR} (private half stays in the build tree)")
  set(_given_key "${_public}")
  set(SOLVANE_DEV_PRIVATE_KEY "${_private}")
else()
  if(NOT EXISTS "${SOLVANE_PUBLIC_KEY_FILE}" OR IS_DIRECTORY "${SOLVANE_PUBLIC_KEY_FILE}")
    message(FATAL_ERROR "SOLVANE_PUBLIC_KEY_FILE does not exist: ${SOLVANE_PUBLIC_KEY_FILE}")
  endif()
  set(_given_key "${SOLVANE_PUBLIC_KEY_FILE}")
  set(SOLVANE_DEV_PRIVATE_KEY "")
endif()

solvane_check_public_key("${_given_key}")
# The canonical public-key PEM: whatever else the given file held stays out.
set(SOLVANE_EFFECTIVE_PUBLIC_KEY "${SOLVANE_GENERATED_DIR}/public_key.pem")
file(MAKE_DIRECTORY "${SOLVANE_GENERATED_DIR}")
execute_process(
  COMMAND "${OPENSSL_COMMAND}" pkey -pubin -in "${_given_key}" -pubout
          -out "${SOLVANE_EFFECTIVE_PUBLIC_KEY}"
  RESULT_VARIABLE _rc ERROR_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "Could not copy the public key from ${_given_key}")
endif()

# The key text is emitted as pieces of 1 to 16 bytes, so the whole PEM never
# stands as one constant in the program.
file(READ "${SOLVANE_EFFECTIVE_PUBLIC_KEY}" _pem_hex HEX)
string(LENGTH "${_pem_hex}" _hex_len)
math(EXPR _byte_len "${_hex_len} / 2")
set(_pieces "")
set(_pos 0)
set(_seed 7)
while(_pos LESS _byte_len)
  math(EXPR _seed "(${_seed} * 1103515245 + 12345) % 2147483648")
  math(EXPR _size "(${_seed} / 65536) % 16 + 1")
  math(EXPR _left "${_byte_len} - ${_pos}")
  if(_size GREATER _left)
    set(_size ${_left})
  endif()
  math(EXPR _hex_pos "${_pos} * 2")
  math(EXPR _hex_size "${_size} * 2")
  string(SUBSTRING "${_pem_hex}" ${_hex_pos} ${_hex_size} _piece_hex)
  string(REGEX REPLACE "(..)" "'\\\\x\\1'," _piece_bytes "${_piece_hex}")
  string(APPEND _pieces "    appendPiece(text, {${_piece_bytes}});\n")
  math(EXPR _pos "${_pos} + ${_size}")
endwhile()
set(SOLVANE_KEY_BYTES ${_byte_len})
set(SOLVANE_KEY_PIECES "${_pieces}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/public_key_pieces.inc.in"
               "${SOLVANE_GENERATED_DIR}/public_key_pieces.inc" @ONLY)
