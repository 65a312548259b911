/*
 * Joins the arguments as bytes and converts them once at the end; no arguments give an empty tail.
 */
#include "launcher/command_line_linux.h"

#include "platform/text_conversion.h"

namespace solvane::launcher {

std::wstring commandLineTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return toWide(tail);
}

}  // namespace solvane::launcher
