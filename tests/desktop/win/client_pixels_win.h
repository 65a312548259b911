#pragma once

// The launcher's client area as pixels, copied from a device context (the
// window on screen, or a memory surface a renderer painted), and the checks
// the Windows desktop tests make on it.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ui/geometry.h"

namespace solvane::test {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// The largest difference in any channel.
int distance(Rgb a, Rgb b);

Rgb fromArgb(std::uint32_t argb);

// A window-sized device-independent bitmap, 32 bits a pixel, top row first.
BITMAPINFO clientBitmapInfo();

class ClientPixels {
 public:
  // Copies the window-sized area at the origin of `source`.
  explicit ClientPixels(HDC source);
  // Reads a binary PPM of the client area's size; throws std::runtime_error
  // on anything else.
  static ClientPixels fromPpm(std::string_view ppm);

  Rgb at(int x, int y) const;
  // Pixels in `area` within `tolerance` of `colour`.
  int countNear(const ui::Rect& area, Rgb colour, int tolerance) const;
  // A binary PPM, for a look when a check fails.
  void save(const std::filesystem::path& file) const;

 private:
  ClientPixels() = default;

  std::vector<std::uint32_t> pixels_;  // 0x00RRGGBB, top row first
};

// Fill pixels along the progress bar's middle row, from its left end.
int fillWidth(const ClientPixels& shot);

}  // namespace solvane::test
