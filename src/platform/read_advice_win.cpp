#include "platform/read_advice.h"

namespace solvane::platform {

// The hint exists only as FILE_FLAG_SEQUENTIAL_SCAN when a file is opened;
// the system's read-ahead already follows a file read from start to end.
void adviseSequentialReading(std::FILE*) {}

// The system's lazy writer already writes a file out soon after it changes;
// the only request there is FlushFileBuffers, which waits.
void startWritingOut(std::FILE*) {}

}  // namespace solvane::platform
