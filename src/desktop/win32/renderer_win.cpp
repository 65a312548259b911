#include "desktop/win32/renderer_win.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/resource_ids.h"
#include "platform/resources.h"

namespace solvane::desktop {

namespace {

using namespace Gdiplus;

struct StreamReleaser {
  void operator()(IStream* stream) const noexcept { stream->Release(); }
};
using UniqueStream = std::unique_ptr<IStream, StreamReleaser>;

struct GlobalFreer {
  void operator()(void* memory) const noexcept { GlobalFree(memory); }
};

// The resource's bytes in movable global memory with a stream on it that
// frees the memory when released.
UniqueStream streamOnCopy(std::string_view bytes) {
  std::unique_ptr<void, GlobalFreer> memory(GlobalAlloc(GMEM_MOVEABLE, bytes.size()));
  if (!memory) return nullptr;
  void* locked = GlobalLock(memory.get());
  if (locked == nullptr) return nullptr;
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(locked));
  GlobalUnlock(memory.get());
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory.get(), TRUE, &stream)) || stream == nullptr) {
    return nullptr;
  }
  memory.release();  // the stream frees it now
  return UniqueStream(stream);
}

// A cached bitmap of `image` made for a 32-bit ARGB surface like the back buffer.
std::unique_ptr<CachedBitmap> makeCachedBitmap(Bitmap& image) {
  Bitmap scratch(200, 200, PixelFormat32bppARGB);
  Graphics graphics(&scratch);
  return std::make_unique<CachedBitmap>(&image, &graphics);
}

std::unique_ptr<Bitmap> fittedResource(int id, int width, int height) {
  const std::unique_ptr<Bitmap> source = loadPngResource(id);
  if (!source) return nullptr;
  return fitImage(*source, width, height);
}

// The first family of `collection`, or null.
std::unique_ptr<FontFamily> firstFamily(PrivateFontCollection& collection) {
  auto family = std::make_unique<FontFamily>();
  INT found = 0;
  if (collection.GetFamilyCount() < 1 || collection.GetFamilies(1, family.get(), &found) != Ok ||
      found < 1) {
    return nullptr;
  }
  return family;
}

bool loadFontResource(PrivateFontCollection& collection) {
  const auto bytes =
      platform::findResource(platform::ResourceKind::RcData, platform::kResourceFont);
  if (!bytes) return false;
  return collection.AddMemoryFont(bytes->data(), static_cast<INT>(bytes->size())) == Ok;
}

RectF toGdiplus(const ui::RectF& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

Color toColor(std::uint32_t argb) { return Color(static_cast<ARGB>(argb)); }

}  // namespace

std::unique_ptr<Bitmap> fitImage(Image& image, int targetWidth, int targetHeight) {
  const ui::Size size = ui::fitImageSize(
      {static_cast<std::int32_t>(image.GetWidth()), static_cast<std::int32_t>(image.GetHeight())},
      {targetWidth, targetHeight});
  if (size.width <= 0 || size.height <= 0) return nullptr;
  auto fitted = std::make_unique<Bitmap>(size.width, size.height, image.GetPixelFormat());
  Graphics graphics(fitted.get());
  graphics.DrawImage(&image, Rect(0, 0, size.width, size.height));
  return fitted;
}

std::unique_ptr<Bitmap> loadPngResource(int id) {
  const auto bytes = platform::findResource(platform::ResourceKind::Png, id);
  if (!bytes) return nullptr;
  const UniqueStream stream = streamOnCopy(*bytes);
  if (!stream) return nullptr;
  // A bitmap reads its stream lazily; a copy in memory of its own lets the
  // stream go at once.
  Bitmap decoded(stream.get());
  if (decoded.GetLastStatus() != Ok) return nullptr;
  auto copy = std::make_unique<Bitmap>(static_cast<INT>(decoded.GetWidth()),
                                       static_cast<INT>(decoded.GetHeight()), PixelFormat32bppARGB);
  Graphics graphics(copy.get());
  graphics.DrawImage(&decoded, 0, 0, static_cast<INT>(decoded.GetWidth()),
                     static_cast<INT>(decoded.GetHeight()));
  return copy;
}

struct Renderer::Resources {
  PrivateFontCollection regularFonts;
  PrivateFontCollection boldFonts;
  Bitmap backBuffer{ui::kWindowWidth, ui::kWindowHeight, PixelFormat32bppARGB};
  std::unique_ptr<StringFormat> textFormat;
  std::unique_ptr<Font> regularFont;
  std::unique_ptr<Font> boldFont;
  std::unique_ptr<Graphics> backGraphics;
  std::unique_ptr<Bitmap> background;
  std::unique_ptr<CachedBitmap> cachedBackground;
  std::unique_ptr<Bitmap> bottomShade;
  std::unique_ptr<CachedBitmap> cachedBottomShade;
  std::unique_ptr<Bitmap> trackImage;
  std::unique_ptr<Bitmap> fillImage;

  Image* artwork(ui::Artwork which) const {
    switch (which) {
      case ui::Artwork::Background:
        return background.get();
      case ui::Artwork::BottomShade:
        return bottomShade.get();
      case ui::Artwork::Track:
        return trackImage.get();
      case ui::Artwork::Fill:
        return fillImage.get();
    }
    return nullptr;
  }

  CachedBitmap* cached(ui::Artwork which) const {
    if (which == ui::Artwork::Background) return cachedBackground.get();
    if (which == ui::Artwork::BottomShade) return cachedBottomShade.get();
    return nullptr;
  }
};

Renderer::Renderer() : resources_(std::make_unique<Resources>()) {
  Resources& r = *resources_;
  r.trackImage = fittedResource(platform::kResourceBarTrack, ui::kWindowWidth - 40, 8);
  r.fillImage = fittedResource(platform::kResourceBarFill, ui::kWindowWidth - 40, 6);
  loadFontResource(r.regularFonts);
  loadFontResource(r.boldFonts);
  const std::unique_ptr<FontFamily> regular = firstFamily(r.regularFonts);
  if (!regular) throw std::runtime_error("No font!");
  const std::unique_ptr<FontFamily> bold = firstFamily(r.boldFonts);
  if (!bold) throw std::runtime_error("No bold font!");

  // No flags, the neutral language; near alignment, vertically centred.
  r.textFormat = std::make_unique<StringFormat>(0, LANG_NEUTRAL);
  r.textFormat->SetAlignment(StringAlignmentNear);
  r.textFormat->SetLineAlignment(StringAlignmentCenter);
  const auto em = static_cast<REAL>(ui::kLineHeight);
  r.regularFont = std::make_unique<Font>(regular.get(), em, FontStyleRegular, UnitPixel);
  r.boldFont = std::make_unique<Font>(bold.get(), em, FontStyleBold, UnitPixel);
  r.backGraphics = std::make_unique<Graphics>(&r.backBuffer);
  r.backGraphics->SetTextRenderingHint(TextRenderingHintAntiAlias);
  r.background = fittedResource(platform::kResourceBackground, ui::kWindowWidth, ui::kWindowHeight);
  if (r.background) r.cachedBackground = makeCachedBitmap(*r.background);
  r.bottomShade = fittedResource(platform::kResourceShade, ui::kWindowWidth, ui::kPanelHeight);
  if (r.bottomShade) r.cachedBottomShade = makeCachedBitmap(*r.bottomShade);
}

Renderer::~Renderer() = default;

ui::TextExtent Renderer::measure(std::wstring_view text) {
  Resources& r = *resources_;
  // Measured as GDI+ lays it out without a format: the glyphs plus a sixth of
  // the em on either side. The plan adds that padding itself
  // (ui::kTextPadding), so the advance is the box's width less the padding,
  // and the plan's box is as wide as the box DrawString fits the text into.
  const std::wstring copy(text);
  const RectF layout(0, 0, static_cast<REAL>(ui::kWindowWidth), static_cast<REAL>(ui::kLineHeight));
  RectF box;
  r.backGraphics->MeasureString(copy.c_str(), static_cast<INT>(copy.size()), r.regularFont.get(),
                                layout, &box);
  // The height is the font's line spacing, as the plan centres every piece in
  // a box of one line.
  return {std::max(0.0f, box.Width - 2 * ui::kTextPadding),
          r.regularFont->GetHeight(r.backGraphics.get())};
}

void Renderer::paint(HDC dc, const ui::FrameInputs& inputs, const RECT& area) {
  Resources& r = *resources_;
  Graphics& back = *r.backGraphics;
  const Rect clip(area.left, area.top, area.right - area.left, area.bottom - area.top);
  back.SetClip(clip);
  const auto measureText = [this](std::wstring_view text) { return measure(text); };
  for (const ui::DrawStep& step : ui::planFrame(inputs, measureText)) {
    switch (step.kind) {
      case ui::DrawKind::Image:
        if (CachedBitmap* cached = r.cached(step.image)) {
          back.DrawCachedBitmap(cached, static_cast<INT>(step.rect.x),
                                static_cast<INT>(step.rect.y));
        }
        break;
      case ui::DrawKind::Stretch:
        if (Image* image = r.artwork(step.image); image && step.rect.width > 0) {
          // Scaled, the first destination column can map to a hair before
          // the image (rounding) and be left out, showing the track's black
          // at the bar's first column at some fill widths: the image starts
          // a sixty-fourth of a pixel early, which no pixel shows.
          RectF to = toGdiplus(step.rect);
          to.X -= 1.0f / 64;
          to.Width += 1.0f / 64;
          back.DrawImage(image, to);
        }
        break;
      case ui::DrawKind::FillRect: {
        const SolidBrush brush(toColor(step.argb));
        back.FillRectangle(&brush, toGdiplus(step.rect));
        break;
      }
      case ui::DrawKind::Text: {
        const SolidBrush brush(toColor(step.argb));
        // Drawn up to the first zero, as a C string would be.
        back.DrawString(step.text.c_str(), -1, r.regularFont.get(), toGdiplus(step.rect),
                        r.textFormat.get(), &brush);
        break;
      }
    }
  }
  back.ResetClip();
  Graphics window(dc);
  window.DrawImage(&r.backBuffer, clip.X, clip.Y, clip.X, clip.Y, clip.Width, clip.Height,
                   UnitPixel);
}

}  // namespace solvane::desktop
