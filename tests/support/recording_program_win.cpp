/*
 * Installs the recording program by copying the executable that SOLVANE_RECORDING_PROGRAM names by
 * its host path, replacing a file already at the target.
 */
#include <stdexcept>

#include "support/recording_program.h"
#include "support/test_support.h"

namespace solvane::test {

namespace fs = std::filesystem;

void writeRecordingProgram(const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  fs::copy_file(pathFromHost(SOLVANE_RECORDING_PROGRAM), path,
                fs::copy_options::overwrite_existing);
}

}  // namespace solvane::test
