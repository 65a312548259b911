# Cross toolchain for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so std::thread and std::mutex work), producing fully static
# executables that need no MinGW runtime DLLs next to them.
#
#   cmake -S . -B build-win \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DSOLVANE_MINGW_DEPS=<prefix printed by scripts/mingw_deps.sh>
#
# SOLVANE_MINGW_DEPS may also come from the environment. It is the prefix
# that holds the static OpenSSL, libcurl and GoogleTest built for Windows;
# zlib comes from the MinGW sysroot (package libz-mingw-w64-dev).
# Test executables run through wine (CMAKE_CROSSCOMPILING_EMULATOR), both
# under CTest and for gtest_discover_tests; source scripts/wine_prefix.sh
# first so that they use a private, initialised wine prefix.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SOLVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(SOLVANE_MINGW_SYSROOT /usr/${SOLVANE_MINGW_TRIPLE})

# The deps prefix: cache variable first, then the environment. Passed on to
# the nested projects of try_compile, which read this file again.
if(NOT SOLVANE_MINGW_DEPS AND DEFINED ENV{SOLVANE_MINGW_DEPS})
  set(SOLVANE_MINGW_DEPS "$ENV{SOLVANE_MINGW_DEPS}")
endif()
set(SOLVANE_MINGW_DEPS "${SOLVANE_MINGW_DEPS}" CACHE PATH
    "Prefix with the static Windows builds of OpenSSL, libcurl and GoogleTest")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SOLVANE_MINGW_DEPS)

# Tools: compilers by their posix-thread names, binutils by the triple.
# Full paths, so that nothing falls back to the host's ar or ranlib.
function(_solvane_mingw_tool var)
  if(NOT ${var})
    find_program(_solvane_tool NAMES ${ARGN} NO_CACHE NO_CMAKE_FIND_ROOT_PATH)
    if(NOT _solvane_tool)
      message(FATAL_ERROR "${ARGV1} not found: install g++-mingw-w64-x86-64-posix "
                          "(scripts/mingw_deps.sh does)")
    endif()
    set(${var} "${_solvane_tool}" CACHE FILEPATH "" FORCE)
  endif()
endfunction()
_solvane_mingw_tool(CMAKE_C_COMPILER ${SOLVANE_MINGW_TRIPLE}-gcc-posix)
_solvane_mingw_tool(CMAKE_CXX_COMPILER ${SOLVANE_MINGW_TRIPLE}-g++-posix)
_solvane_mingw_tool(CMAKE_RC_COMPILER ${SOLVANE_MINGW_TRIPLE}-windres)
_solvane_mingw_tool(CMAKE_AR ${SOLVANE_MINGW_TRIPLE}-ar)
_solvane_mingw_tool(CMAKE_RANLIB ${SOLVANE_MINGW_TRIPLE}-ranlib)
_solvane_mingw_tool(CMAKE_NM ${SOLVANE_MINGW_TRIPLE}-nm)
_solvane_mingw_tool(CMAKE_OBJCOPY ${SOLVANE_MINGW_TRIPLE}-objcopy)
_solvane_mingw_tool(CMAKE_OBJDUMP ${SOLVANE_MINGW_TRIPLE}-objdump)
_solvane_mingw_tool(CMAKE_STRIP ${SOLVANE_MINGW_TRIPLE}-strip)
_solvane_mingw_tool(CMAKE_DLLTOOL ${SOLVANE_MINGW_TRIPLE}-dlltool)

# Windows executables built here run on this Linux host through wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(_solvane_wine NAMES wine wine64 NO_CACHE NO_CMAKE_FIND_ROOT_PATH)
  if(_solvane_wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_solvane_wine}")
  else()
    message(WARNING "wine not found: cross-built tests cannot run here")
  endif()
endif()

# Search the target's libraries and headers only in the sysroot and the deps
# prefix, never on the host; host programs stay usable.
set(CMAKE_FIND_ROOT_PATH "${SOLVANE_MINGW_SYSROOT}")
if(SOLVANE_MINGW_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${SOLVANE_MINGW_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not hand out the host's Linux libraries either.
set(_solvane_pc_dirs "${SOLVANE_MINGW_SYSROOT}/lib/pkgconfig")
if(SOLVANE_MINGW_DEPS)
  list(PREPEND _solvane_pc_dirs "${SOLVANE_MINGW_DEPS}/lib/pkgconfig")
endif()
string(REPLACE ";" ":" _solvane_pc_dirs "${_solvane_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_solvane_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# Fully static executables: no libgcc_s, libstdc++, libwinpthread or zlib DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Static libraries for the find modules: libz.a rather than the import
# library libz.dll.a the sysroot also has, and OpenSSL's libssl.a/libcrypto.a.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
if(SOLVANE_MINGW_DEPS)
  set(OPENSSL_ROOT_DIR "${SOLVANE_MINGW_DEPS}")
  set(CURL_DIR "${SOLVANE_MINGW_DEPS}/lib/cmake/CURL")
  set(GTest_DIR "${SOLVANE_MINGW_DEPS}/lib/cmake/GTest")
endif()
