// Keeps Wine's desktop up while the Windows tests run; scripts/windows_lane.sh
// starts it with its output on /dev/null and ends it by its pid.
//
// Wine starts its desktop process (explorer.exe /desktop) for the first
// program that needs the desktop, a shell start for instance, and that
// process keeps the starter's standard error, which Wine hands on to every
// process it starts. Started by a test, it holds CTest's output pipe of that
// test for as long as other programs use the desktop, and CTest waits. This
// program needs the desktop first and then uses it until it is ended, so the
// desktop process never belongs to a test.

#include <windows.h>

int main() {
  GetDesktopWindow();
  Sleep(INFINITE);
  return 0;
}
