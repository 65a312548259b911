# Windows link dependencies of the static OpenSSL that its imported targets
# lack. Included by the top-level CMakeLists.txt after find_package(OpenSSL)
# and find_package(CURL); does nothing when not building for Windows.
#
# FindOpenSSL gives a static OpenSSL::Crypto only ws2_32 and crypt32, while
# libcrypto.a also calls into user32 (MessageBoxW, GetProcessWindowStation)
# and advapi32 (CryptGenRandom, ReportEventW), and OpenSSL's own build links
# gdi32 as well. The toolchain's default libraries happen to cover user32,
# advapi32 and gdi32 today; naming them here keeps the link independent of
# that. libcurl's own package (lib/cmake/CURL from scripts/mingw_deps.sh)
# already lists what libcurl.a needs and defines CURL_STATICLIB for its users.

if(NOT WIN32)
  return()
endif()

if(TARGET OpenSSL::Crypto)
  set(_solvane_static_crypto "${OPENSSL_USE_STATIC_LIBS}")
  if(OPENSSL_CRYPTO_LIBRARY MATCHES "\\.a$" AND NOT OPENSSL_CRYPTO_LIBRARY MATCHES "\\.dll\\.a$")
    set(_solvane_static_crypto ON)
  endif()
  if(_solvane_static_crypto)
    set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
                 ws2_32 gdi32 crypt32 user32 advapi32)
  endif()
  unset(_solvane_static_crypto)
endif()

if(TARGET CURL::libcurl)
  get_target_property(_solvane_curl_definitions CURL::libcurl INTERFACE_COMPILE_DEFINITIONS)
  get_target_property(_solvane_curl_type CURL::libcurl TYPE)
  if(_solvane_curl_type STREQUAL "STATIC_LIBRARY" AND NOT "CURL_STATICLIB" IN_LIST _solvane_curl_definitions)
    set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
  endif()
  unset(_solvane_curl_definitions)
  unset(_solvane_curl_type)
endif()
