/*
 * Holds the Windows error codes and paths that tests expect; a missing folder and a file in a
 * folder's place share one code, so it cannot tell them apart.
 */
#include <windows.h>

#include "support/this_system.h"

namespace solvane::test {

const ThisSystem kThisSystem{
    .diskFull = ERROR_DISK_FULL,
    .missingFolder = ERROR_PATH_NOT_FOUND,
    .fileForFolder = ERROR_PATH_NOT_FOUND,
    .startMissing = ERROR_FILE_NOT_FOUND,
    .startFolder = ERROR_ACCESS_DENIED,
    .startNotAProgram = ERROR_BAD_EXE_FORMAT,
    .fullDevice = L"/dev/full",
    .fullDeviceAsWritten = "\\dev\\full",
    .makesSymbolicLinks = false,
    .locksHeldFiles = true,
};

void leaveSystemError(int code) { SetLastError(static_cast<DWORD>(code)); }

}  // namespace solvane::test
