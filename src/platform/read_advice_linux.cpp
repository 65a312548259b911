#include <fcntl.h>

#include "platform/read_advice.h"

namespace solvane::platform {

void adviseSequentialReading(std::FILE* file) {
  // Doubles the read-ahead window of this file; a refusal is harmless.
  posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void startWritingOut(std::FILE* file) {
  sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace solvane::platform
