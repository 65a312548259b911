#pragma once

// Carries out the portable drawing plan with GDI+ into a back buffer of the
// client size, then copies the asked-for area to the window. Images and the
// font come from the program's resource section; the images are fitted once
// and the two full-width ones held as cached bitmaps. Needs a started GDI+;
// UI thread only.

#include <memory>

#include "desktop/win32/gdiplus_win.h"
#include "ui/drawing_plan.h"

namespace solvane::desktop {

// The image scaled into the target with its aspect ratio kept
// (ui::fitImageSize), in the source's pixel format; null for an empty image.
std::unique_ptr<Gdiplus::Bitmap> fitImage(Gdiplus::Image& image, int targetWidth, int targetHeight);

// PNG resource `id` of the program decoded, through a stream on movable global
// memory; null if the resource is missing or no stream can be made.
std::unique_ptr<Gdiplus::Bitmap> loadPngResource(int id);

class Renderer {
 public:
  // Loads the images and the font resource into a regular and a bold private
  // collection. Raises std::runtime_error "No font!" or "No bold font!" when a
  // collection gives no family.
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Redraws `area` (client pixels) of the back buffer from the plan and
  // copies it to `dc`.
  void paint(HDC dc, const ui::FrameInputs& inputs, const RECT& area);

  // The text's width without GDI+'s padding and the height of its box.
  ui::TextExtent measure(std::wstring_view text);

 private:
  struct Resources;
  std::unique_ptr<Resources> resources_;
};

}  // namespace solvane::desktop
