// Prints what the launcher takes for its own executable path, for tests that
// run it from unusual places.
#include <cstdio>

#include "game/install_locations.h"
#include "platform/text_conversion.h"

int main() {
  std::fputs(solvane::toUtf8(solvane::modulePath()).c_str(), stdout);
  std::fputs("\n", stdout);
  std::fputs(solvane::toUtf8(solvane::gameFolder()).c_str(), stdout);
  return 0;
}
