# Makes a delay-load import library from a system import library: the same
# functions, resolved by the program's first call of one of them instead of
# by the system loader when the program starts.
#
#   cmake -DNM=... -DAR=... -DDLLTOOL=... -DIMPORT_LIBRARY=.../libbcrypt.a -DDLL=bcrypt.dll
#         -DOUTPUT=.../libbcrypt.a -P delay_import_library.cmake
#
# Only functions are taken (data cannot be delay-loaded): every symbol the
# import library has both a thunk and an import slot for. The library's own
# code that is no import (ws2_32's address helpers) is copied over as it is.

cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND "${NM}" "${IMPORT_LIBRARY}" OUTPUT_VARIABLE symbols
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${IMPORT_LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z0-9_@?$]+" thunks "${symbols}")
set(exports "")
foreach(thunk IN LISTS thunks)
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${thunk}")
  if(symbols MATCHES " I __imp_${name}\n")
    string(APPEND exports "  ${name}\n")
  endif()
endforeach()
if(exports STREQUAL "")
  message(FATAL_ERROR "no functions found in ${IMPORT_LIBRARY}")
endif()
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
set(definition "${OUTPUT}.def")
file(WRITE "${definition}" "LIBRARY ${DLL}\nEXPORTS\n${exports}")
execute_process(COMMAND "${DLLTOOL}" --input-def "${definition}" --dllname "${DLL}"
                        --output-delaylib "${OUTPUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dlltool failed for ${DLL}")
endif()

# Members that import nothing are plain code: carried over unchanged.
execute_process(COMMAND "${NM}" -A "${IMPORT_LIBRARY}" OUTPUT_VARIABLE listing)
string(REPLACE "\n" ";" lines "${listing}")
set(members "")
set(importing "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[^:]+:([^:]+):(.*)$")
    list(APPEND members "${CMAKE_MATCH_1}")
    if(CMAKE_MATCH_2 MATCHES " I ")
      list(APPEND importing "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES members)
list(REMOVE_ITEM members ${importing})
if(members)
  set(work "${OUTPUT}.members")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND "${AR}" x "${IMPORT_LIBRARY}" ${members} WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot take the code members of ${IMPORT_LIBRARY}")
  endif()
  execute_process(COMMAND "${AR}" qs "${OUTPUT}" ${members} WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot add the code members to ${OUTPUT}")
  endif()
endif()
