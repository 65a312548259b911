#include "desktop/qt/renderer_qt.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QRawFont>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/resource_ids.h"
#include "platform/resources.h"

namespace solvane::desktop {

namespace {

// Loads the font resource as an application font; the family it brings, or
// an empty text.
QString loadFontFamily() {
  const auto bytes =
      platform::findResource(platform::ResourceKind::RcData, platform::kResourceFont);
  if (!bytes) return {};
  const int id = QFontDatabase::addApplicationFontFromData(
      QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  if (id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString() : families.front();
}

// No hinting, so the text looks the same on every machine and in every test.
QFont makeFont(const QString& family) {
  QFont font(family);
  font.setPixelSize(ui::kLineHeight);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoFontMerging));
  return font;
}

QRectF toQt(const ui::RectF& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

int bigEndian16(const QByteArray& table, int at) {
  return (static_cast<unsigned char>(table[at]) << 8) | static_cast<unsigned char>(table[at + 1]);
}

// Qt's own metrics take the typographic ascent where the font has one (14 of
// 18 pixels for the carried font), which would stand the text 2 to 4 pixels
// higher than GDI+ does. GDI+ lays a line out with the font's Windows metrics:
// the cell ascent is the Windows ascent, and the line spacing (Font::GetHeight)
// is the Windows ascent and descent plus the external leading GDI derives
// from the horizontal header's line gap.
LineMetrics lineMetrics(const QFont& font) {
  const QRawFont raw = QRawFont::fromFont(font);
  const QByteArray os2 = raw.fontTable("OS/2");
  const QByteArray hhea = raw.fontTable("hhea");
  const qreal unitsPerEm = raw.unitsPerEm();
  if (os2.size() < 78 || hhea.size() < 10 || unitsPerEm <= 0) {
    const QFontMetricsF metrics(font);
    return {static_cast<float>(metrics.ascent()), static_cast<float>(metrics.height())};
  }
  const int winAscent = bigEndian16(os2, 74);
  const int winDescent = bigEndian16(os2, 76);
  const int ascender = static_cast<std::int16_t>(bigEndian16(hhea, 4));
  const int descender = static_cast<std::int16_t>(bigEndian16(hhea, 6));
  const int lineGap = static_cast<std::int16_t>(bigEndian16(hhea, 8));
  const int externalLeading =
      std::max(0, lineGap - ((winAscent + winDescent) - (ascender - descender)));
  const qreal scale = font.pixelSize() / unitsPerEm;
  return {static_cast<float>(winAscent * scale),
          static_cast<float>((winAscent + winDescent + externalLeading) * scale)};
}

}  // namespace

QImage fitImage(const QImage& image, int targetWidth, int targetHeight) {
  const ui::Size size =
      ui::fitImageSize({image.width(), image.height()}, {targetWidth, targetHeight});
  if (size.width <= 0 || size.height <= 0) return {};
  return image.scaled(size.width, size.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage loadPngResource(int id) {
  const auto bytes = platform::findResource(platform::ResourceKind::Png, id);
  if (!bytes) return {};
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()),
                          static_cast<int>(bytes->size()), "PNG");
}

QImage loadFittedPngResource(int id, int targetWidth, int targetHeight) {
  const auto bytes = platform::findResource(platform::ResourceKind::Png, id);
  if (!bytes) return {};
  QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
  QBuffer device(&data);
  if (!device.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&device, "PNG");
  const QSize source = reader.size();
  const ui::Size fitted =
      ui::fitImageSize({source.width(), source.height()}, {targetWidth, targetHeight});
  if (fitted.width <= 0 || fitted.height <= 0) return {};
  const QSize size(fitted.width, fitted.height);
  // Decoded row by row into the fitted size: the full-size picture (15 MB
  // for the background) never exists at once.
  if (size != source) reader.setScaledSize(size);
  const QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.size() != size) return fitImage(image, targetWidth, targetHeight);
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

Renderer::Renderer()
    : backBuffer_(ui::kWindowWidth, ui::kWindowHeight, QImage::Format_ARGB32_Premultiplied) {
  backBuffer_.fill(Qt::black);
  trackImage_ = loadFittedPngResource(platform::kResourceBarTrack, ui::kWindowWidth - 40, 8);
  fillImage_ = loadFittedPngResource(platform::kResourceBarFill, ui::kWindowWidth - 40, 6);
  const QString family = loadFontFamily();
  if (family.isEmpty()) throw std::runtime_error("No font!");
  regularFont_ = makeFont(family);
  lineMetrics_ = lineMetrics(regularFont_);
  // Above the panel every frame shows the background alone: it is drawn into
  // the back buffer once, and only the panel's part of it, with the shade over
  // it, is kept to draw the panel again.
  const ui::Rect panel = ui::panelRect();
  panelArea_ = QRect(panel.left, panel.top, panel.width(), panel.height());
  QPainter painter(&backBuffer_);
  painter.drawImage(QPointF(0, 0), loadFittedPngResource(platform::kResourceBackground,
                                                         ui::kWindowWidth, ui::kWindowHeight));
  painter.drawImage(
      QPointF(0, panel.top),
      loadFittedPngResource(platform::kResourceShade, ui::kWindowWidth, ui::kPanelHeight));
  painter.end();
  panelArtwork_ = backBuffer_.copy(panelArea_);
}

const QImage& Renderer::artwork(ui::Artwork which) const {
  switch (which) {
    case ui::Artwork::Track:
      return trackImage_;
    case ui::Artwork::Fill:
      return fillImage_;
    case ui::Artwork::Background:
    case ui::Artwork::BottomShade:
      break;
  }
  return panelArtwork_;
}

const QImage& Renderer::render(const ui::FrameInputs& inputs, const QRect& area) {
  const QFontMetricsF metrics(regularFont_);
  const auto measure = [&](std::wstring_view text) {
    const QString qtext = QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
    return ui::TextExtent{static_cast<float>(metrics.horizontalAdvance(qtext)),
                          lineMetrics_.spacing};
  };
  const std::vector<ui::DrawStep> steps = ui::planFrame(inputs, measure);

  const QRect changing = area & panelArea_;
  if (changing.isEmpty()) return backBuffer_;
  QPainter painter(&backBuffer_);
  painter.setClipRect(changing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setFont(regularFont_);
  for (const ui::DrawStep& step : steps) {
    switch (step.kind) {
      case ui::DrawKind::Image:
        // The background and the shade over it, as the panel shows them.
        if (step.image == ui::Artwork::Background) {
          painter.drawImage(panelArea_.topLeft(), panelArtwork_);
        } else if (step.image != ui::Artwork::BottomShade) {
          painter.drawImage(QPointF(step.rect.x, step.rect.y), artwork(step.image));
        }
        break;
      case ui::DrawKind::Stretch:
        if (step.rect.width > 0 && step.rect.height > 0) {
          painter.drawImage(toQt(step.rect), artwork(step.image));
        }
        break;
      case ui::DrawKind::FillRect:
        painter.fillRect(toQt(step.rect), QColor::fromRgba(step.argb));
        break;
      case ui::DrawKind::Text: {
        // Drawn up to the first NUL, as a C string would be.
        const std::wstring_view text(step.text.c_str());
        painter.setPen(QColor::fromRgba(step.argb));
        // One line centred in the box, standing on its baseline as GDI+ puts it.
        const float lineTop = step.rect.y + (step.rect.height - lineMetrics_.spacing) / 2;
        painter.drawText(QPointF(step.rect.x + ui::kTextPadding, lineTop + lineMetrics_.ascent),
                         QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size())));
        break;
      }
    }
  }
  return backBuffer_;
}

}  // namespace solvane::desktop
