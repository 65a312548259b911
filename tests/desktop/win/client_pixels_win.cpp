/*
 * Holds the window's client area as 32-bit pixels, top row first with red in the higher bits,
 * taken from a device context or from a binary PPM so that both can be measured alike. Counting,
 * saving and fillWidth read through at(), whose coordinates must lie inside the window.
 */
#include "client_pixels_win.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace solvane::test {

namespace {

std::string ppmHeader() {
  return "P6\n" + std::to_string(ui::kWindowWidth) + " " + std::to_string(ui::kWindowHeight) +
         "\n255\n";
}

}  // namespace

// The largest difference in a single channel, not a sum: (10, 20, 30) and (12, 15, 30) are 5
// apart.
int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Ignores the top byte: 0xFF102030 gives 16, 32, 48.
Rgb fromArgb(std::uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
          static_cast<int>(argb & 0xFF)};
}

BITMAPINFO clientBitmapInfo() {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = ui::kWindowWidth;
  info.bmiHeader.biHeight = -ui::kWindowHeight;  // top row first
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a row needs no padding, so the rows lie end to end and can be copied in one go.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

ClientPixels::ClientPixels(HDC source) : pixels_(ui::kWindowWidth * ui::kWindowHeight) {
  HDC memory = CreateCompatibleDC(source);
  const BITMAPINFO info = clientBitmapInfo();
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  GdiFlush();
  BitBlt(memory, 0, 0, ui::kWindowWidth, ui::kWindowHeight, source, 0, 0, SRCCOPY);
  // GDI may batch its calls; the flush makes sure the copy has happened before the bits are read
  // directly.
  GdiFlush();
  std::copy_n(static_cast<const std::uint32_t*>(bits), pixels_.size(), pixels_.begin());
  // A bitmap cannot be deleted while selected into a context, so the old one goes back first.
  // `bits` belongs to the bitmap and must not be used after this.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

ClientPixels ClientPixels::fromPpm(std::string_view ppm) {
  const std::string header = ppmHeader();
  const std::size_t count = static_cast<std::size_t>(ui::kWindowWidth) * ui::kWindowHeight;
  // Header and size must match exactly, so another window size, a header comment or a cut file is
  // refused before any pixel is read.
  if (ppm.substr(0, header.size()) != header || ppm.size() != header.size() + 3 * count) {
    throw std::runtime_error("not a " + std::to_string(ui::kWindowWidth) + "x" +
                             std::to_string(ui::kWindowHeight) + " binary PPM (" +
                             std::to_string(ppm.size()) + " bytes)");
  }
  ClientPixels image;
  image.pixels_.resize(count);
  const auto* bytes = reinterpret_cast<const unsigned char*>(ppm.data() + header.size());
  for (std::size_t i = 0; i < count; ++i, bytes += 3) {
    // Widened before the shift and packed as a screenshot is: bytes 1, 2, 3 become 0x010203.
    image.pixels_[i] = (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
  }
  return image;
}

Rgb ClientPixels::at(int x, int y) const {
  return fromArgb(pixels_[static_cast<std::size_t>(y) * ui::kWindowWidth + x]);
}

// Right and bottom are excluded, while a pixel exactly `tolerance` away still counts.
int ClientPixels::countNear(const ui::Rect& area, Rgb colour, int tolerance) const {
  int count = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) count += distance(at(x, y), colour) <= tolerance;
  }
  return count;
}

void ClientPixels::save(const std::filesystem::path& file) const {
  std::string out = ppmHeader();
  for (int y = 0; y < ui::kWindowHeight; ++y) {
    for (int x = 0; x < ui::kWindowWidth; ++x) {
      const Rgb p = at(x, y);
      out += static_cast<char>(p.r);
      out += static_cast<char>(p.g);
      out += static_cast<char>(p.b);
    }
  }
  writeFile(file, out);
}

// Walks the bar's middle row from the left and stops at the first pixel that is not fill, so an
// empty bar gives 0 and a full one its whole width. The thresholds are those of isFill in
// renderer_test.cpp.
int fillWidth(const ClientPixels& shot) {
  const ui::Rect bar = ui::barRect();
  const int row = (bar.top + bar.bottom) / 2;
  const auto isFill = [](Rgb p) { return p.b > 200 && p.g > 140 && p.r > 90; };
  int width = 0;
  while (bar.left + width < bar.right && isFill(shot.at(bar.left + width, row))) ++width;
  return width;
}

}  // namespace solvane::test
