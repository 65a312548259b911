/*
 * Splits the process's wide command line into words and returns all but the first as UTF-8; argc
 * and argv are ignored.
 */
#include <windows.h>

#include <shellapi.h>

#include <memory>

#include "platform/program_arguments.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

namespace {

// CommandLineToArgvW returns one block holding pointers and text, released by a single LocalFree.
struct LocalFreer {
  void operator()(wchar_t** arguments) const noexcept { LocalFree(arguments); }
};

}  // namespace

std::vector<std::string> programArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreer> words(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  if (!words) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(words.get()[i]));
  return arguments;
}

}  // namespace solvane::platform
