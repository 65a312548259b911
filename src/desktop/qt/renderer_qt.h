#pragma once

// Carries out the portable drawing plan with QPainter into a back buffer of the
// client size. Images and the font come from the program's resources and are
// fitted once. Needs a QGuiApplication; UI thread only.

#include <QFont>
#include <QImage>
#include <QRect>
#include <memory>

#include "ui/drawing_plan.h"
#include "ui/geometry.h"

namespace solvane::desktop {

// The image scaled into the target with its aspect ratio kept (ui::fitImageSize).
QImage fitImage(const QImage& image, int targetWidth, int targetHeight);

// How a line of the font is laid out, in pixels.
struct LineMetrics {
  float ascent = 0;   // from the top of the line to the baseline
  float spacing = 0;  // the line's height
};

// A PNG resource decoded; a null image if it is missing or cannot be decoded.
QImage loadPngResource(int id);

// fitImage of a PNG resource, decoded at the fitted size.
QImage loadFittedPngResource(int id, int targetWidth, int targetHeight);

class Renderer {
 public:
  // Loads the images and the font. Raises std::runtime_error "No font!" when
  // the font resource gives no family.
  Renderer();

  // Draws one frame into the back buffer and returns it. Only the pixels in
  // `area` are drawn anew (the part of the window to repaint); the rest of
  // the buffer keeps the last frame. Frames differ in the panel only (the
  // bottom rows, ui::panelRect): above it the buffer holds the background,
  // drawn once.
  const QImage& render(const ui::FrameInputs& inputs,
                       const QRect& area = QRect(0, 0, ui::kWindowWidth, ui::kWindowHeight));

  const QFont& font() const { return regularFont_; }

 private:
  const QImage& artwork(ui::Artwork which) const;

  QImage backBuffer_;
  QRect panelArea_;
  // The panel's part of the background with the shade drawn over it.
  QImage panelArtwork_;
  QImage trackImage_;
  QImage fillImage_;
  QFont regularFont_;
  LineMetrics lineMetrics_;
};

}  // namespace solvane::desktop
