# Fails when a Windows program imports, at load time, a DLL that the system
# does not always take from its own folder: the loader looks for such a DLL
# in the program's folder first, where whoever can write there may plant one.
#
#   cmake -DOBJDUMP=... -DPROGRAM=Solvane.exe -P check_imports.cmake
#
# Allowed are the Known DLLs of Windows 10 and 11 (the KnownDLLs key of the
# session manager), which are mapped from the system folder whatever lies
# beside the program. Kept short on purpose: a name that some Windows version
# does not list (ws2_32 and gdiplus among them) is delay-loaded instead,
# which costs nothing.

cmake_minimum_required(VERSION 3.20)

set(known_dlls
    advapi32.dll
    clbcatq.dll
    combase.dll
    comdlg32.dll
    gdi32.dll
    imm32.dll
    kernel32.dll
    msctf.dll
    msvcrt.dll
    normaliz.dll
    nsi.dll
    ole32.dll
    oleaut32.dll
    psapi.dll
    rpcrt4.dll
    sechost.dll
    setupapi.dll
    shell32.dll
    shlwapi.dll
    user32.dll)

execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the imports of ${PROGRAM}")
endif()
# objdump names the load-time imports in "The Import Tables" and the delayed
# ones in "The Delay Import Tables"; only the first are resolved at start.
string(FIND "${dump}" "The Import Tables" start)
if(start EQUAL -1)
  message(FATAL_ERROR "no import table found in ${PROGRAM}")
endif()
string(SUBSTRING "${dump}" ${start} -1 imports)
string(FIND "${imports}" "Delay Import Tables" stop)
if(NOT stop EQUAL -1)
  string(SUBSTRING "${imports}" 0 ${stop} imports)
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${imports}")
set(plantable "")
foreach(line IN LISTS names)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST known_dlls)
    list(APPEND plantable "${name}")
  endif()
endforeach()
if(plantable)
  list(JOIN plantable ", " plantable)
  message(FATAL_ERROR "${PROGRAM} imports at load time what is no Known DLL and could be "
                      "taken from its folder: ${plantable}")
endif()
message(STATUS "${PROGRAM}: every load-time import is a Known DLL")
