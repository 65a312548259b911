// Draws the launcher's artwork into PNG files at build time, so the repository
// carries a generator instead of binary pictures. Shapes only, no text: the
// output is the same on every machine.
//
//   solvane-artwork <output folder>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Small fixed generator so the stars land in the same place every build.
struct Lcg {
  unsigned state = 12345;
  double next() {
    // Relies on unsigned wrap-around. The result uses bits 8 to 23, as the lowest bits of such a
    // generator repeat quickly, and runs from 0 to 1 inclusive.
    state = state * 1103515245u + 12345u;
    return ((state >> 8) & 0xFFFF) / 65535.0;
  }
};

// A hill outline closed through the two bottom corners so that it can be filled. The sine weights
// add up to 1, so the line stays within amplitude of base. A width divisible by 8 makes the last
// step land on the right edge.
QPolygonF ridge(int width, int height, double base, double amplitude, double wavelength,
                double phase) {
  QPolygonF points;
  points << QPointF(0, height);
  for (int x = 0; x <= width; x += 8) {
    const double y = base - amplitude * (0.6 * std::sin(x / wavelength + phase) +
                                         0.4 * std::sin(x / (wavelength * 0.37) + phase * 2.1));
    points << QPointF(x, y);
  }
  points << QPointF(width, height);
  return points;
}

// Dusk over layered hills: opaque, 2560 x 1440.
QImage background() {
  const int w = 2560, h = 1440;
  QImage image(w, h, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, h);
  sky.setColorAt(0.0, QColor(14, 22, 58));
  sky.setColorAt(0.45, QColor(62, 58, 122));
  sky.setColorAt(0.72, QColor(214, 118, 92));
  sky.setColorAt(1.0, QColor(250, 196, 120));
  painter.fillRect(image.rect(), sky);

  Lcg random;
  painter.setPen(Qt::NoPen);
  // Each star takes its numbers in the order x, y, radius, opacity; another call to next() in
  // between would move all later stars. They stay in the upper half, with radius 1.0 to 3.2 and
  // alpha 90 to 250.
  for (int i = 0; i < 260; ++i) {
    const double x = random.next() * w, y = random.next() * h * 0.5;
    const double r = 1.0 + random.next() * 2.2;
    painter.setBrush(QColor(255, 255, 240, static_cast<int>(90 + random.next() * 160)));
    painter.drawEllipse(QPointF(x, y), r, r);
  }

  // The gradient ends fully transparent at the same radius as the circle, so the sun has no hard
  // rim. It is drawn before the hills, which then hide its lower part.
  QRadialGradient sun(QPointF(w * 0.68, h * 0.62), 220);
  sun.setColorAt(0.0, QColor(255, 244, 214));
  sun.setColorAt(0.5, QColor(255, 214, 150, 220));
  sun.setColorAt(1.0, QColor(255, 180, 120, 0));
  painter.setBrush(sun);
  painter.drawEllipse(QPointF(w * 0.68, h * 0.62), 220, 220);

  const QColor hills[] = {QColor(96, 62, 104), QColor(62, 40, 80), QColor(36, 24, 52),
                          QColor(16, 12, 28)};
  // Painted from far to near, since each layer covers the one before. Base lines sink from 0.62 to
  // 0.89 of the height while amplitudes grow from 60 to 135.
  for (int layer = 0; layer < 4; ++layer) {
    painter.setBrush(hills[layer]);
    painter.drawPolygon(ridge(w, h, h * (0.62 + layer * 0.09), 60.0 + layer * 25.0,
                              260.0 + layer * 90.0, layer * 1.7));
  }
  return image;
}

// The emblem: a crescent over a diamond, on transparency.
void drawEmblem(QPainter& painter, const QRectF& box) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QPointF centre = box.center();
  // The moon's diameter is 90% of the shorter side, which leaves a 5% margin around it.
  const double r = std::min(box.width(), box.height()) * 0.45;
  QPainterPath moon;
  moon.addEllipse(centre, r, r);
  QPainterPath bite;
  // A slightly smaller circle moved right and up; cutting it out leaves a crescent that is
  // thickest at the lower left.
  bite.addEllipse(centre + QPointF(r * 0.35, -r * 0.2), r * 0.85, r * 0.85);
  QLinearGradient gold(box.topLeft(), box.bottomRight());
  gold.setColorAt(0.0, QColor(255, 226, 140));
  gold.setColorAt(1.0, QColor(214, 150, 40));
  painter.setBrush(gold);
  painter.drawPath(moon.subtracted(bite));
  QPolygonF diamond;
  diamond << centre + QPointF(0, -r * 0.5) << centre + QPointF(r * 0.3, 0)
          << centre + QPointF(0, r * 0.5) << centre + QPointF(-r * 0.3, 0);
  painter.setBrush(QColor(120, 174, 255));
  painter.drawPolygon(diamond);
}

QImage logo() {
  QImage image(410, 162, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // This also turns antialiasing on and the pen off, and the bars below depend on both.
  drawEmblem(painter, QRectF(8, 8, 146, 146));
  // Three bars standing in for a word mark.
  painter.setBrush(QColor(240, 236, 226, 235));
  for (int i = 0; i < 3; ++i) {
    // Bars 220, 172 and 124 wide with tops at 40, 72 and 104. Radius 9 is half the height, so the
    // ends are round.
    painter.drawRoundedRect(QRectF(172, 40 + i * 32, 220 - i * 48, 18), 9, 9);
  }
  return image;
}

// The emblem on a rounded dark square, drawn for `size` x `size` pixels.
QImage icon(int size = 64) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Everything below is laid out on a 64 x 64 grid and scaled as shapes, not as pixels. At size 16
  // the factor is 0.25 and the corner radius becomes 3 pixels.
  painter.scale(size / 64.0, size / 64.0);
  painter.setBrush(QColor(30, 28, 60));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(0, 0, 64, 64), 12, 12);
  drawEmblem(painter, QRectF(4, 4, 56, 56));
  return image;
}

// Black whose alpha rises from 1 in the top row to 229 in the bottom row.
QImage bottomShade() {
  const int w = 1280, h = 213;
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    // Dividing by h - 1 makes the last row reach the full value; the middle row, y = 106, gets 1 +
    // 114 = 115.
    const int alpha = 1 + static_cast<int>(std::lround(228.0 * y / (h - 1)));
    const QRgb pixel = qRgba(0, 0, 0, alpha);
    // Format_ARGB32 stores one QRgb per pixel, so rows can be filled directly.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = pixel;
  }
  return image;
}

// A left-to-right gradient from (101, 155, 229) to (201, 241, 249) at constant alpha 250; each
// column has one colour.
QImage barFill() {
  const int w = 1240, h = 4;
  QImage image(w, h, QImage::Format_ARGB32);
  for (int x = 0; x < w; ++x) {
    const double t = static_cast<double>(x) / (w - 1);
    const QRgb pixel = qRgba(static_cast<int>(std::lround(101 + t * 100)),
                             static_cast<int>(std::lround(155 + t * 86)),
                             static_cast<int>(std::lround(229 + t * 20)), 250);
    for (int y = 0; y < h; ++y) image.setPixel(x, y, pixel);
  }
  return image;
}

// Grey with a one-pixel black frame, which leaves four inner rows, the height of barFill.
QImage barTrack() {
  const int w = 1240, h = 6;
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(qRgba(74, 74, 74, 255));
  for (int x = 0; x < w; ++x) {
    image.setPixel(x, 0, qRgba(0, 0, 0, 255));
    image.setPixel(x, h - 1, qRgba(0, 0, 0, 255));
  }
  for (int y = 0; y < h; ++y) {
    image.setPixel(0, y, qRgba(0, 0, 0, 255));
    image.setPixel(w - 1, y, qRgba(0, 0, 0, 255));
  }
  return image;
}

// Writes the low byte first whatever the host's byte order; bits above the lowest 16 are dropped.
void putLe16(QByteArray& out, int value) {
  out.append(static_cast<char>(value & 0xFF));
  out.append(static_cast<char>((value >> 8) & 0xFF));
}

void putLe32(QByteArray& out, std::uint32_t value) {
  putLe16(out, static_cast<int>(value & 0xFFFF));
  putLe16(out, static_cast<int>(value >> 16));
}

// One icon image as a device-independent bitmap: the header (height doubled
// for the mask), 32-bit BGRA rows from the bottom up, then the 1-bit AND mask
// (set where the pixel is fully transparent), rows padded to 32 bits.
QByteArray iconBitmap(const QImage& image) {
  // The image must be square, as its width also serves as its height.
  const int size = image.width();
  // Bytes per mask row, rounded up to a multiple of 4: 16 pixels take 4 bytes, 48 take 8.
  const int maskStride = ((size + 31) / 32) * 4;
  QByteArray out;
  // The fields of a BITMAPINFOHEADER in their fixed order, beginning with its own size of 40
  // bytes.
  putLe32(out, 40);
  putLe32(out, static_cast<std::uint32_t>(size));
  putLe32(out, static_cast<std::uint32_t>(size * 2));
  putLe16(out, 1);
  putLe16(out, 32);
  putLe32(out, 0);  // no compression
  // Pixels plus mask: for size 16 this is 1024 + 64 = 1088 bytes.
  putLe32(out, static_cast<std::uint32_t>(size * size * 4 + maskStride * size));
  for (int i = 0; i < 4; ++i) putLe32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    // A QRgb is 0xAARRGGBB, so writing it low byte first yields blue, green, red, alpha.
    for (int x = 0; x < size; ++x) putLe32(out, image.pixel(x, y));
  }
  for (int y = size - 1; y >= 0; --y) {
    QByteArray row(maskStride, '\0');
    for (int x = 0; x < size; ++x) {
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      if (qAlpha(image.pixel(x, y)) == 0)
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out.append(row);
  }
  return out;
}

// The program icon in the sizes the system picks from: 16, 32 and 48 pixels as
// bitmaps, 256 as PNG (how large icons are stored).
QByteArray iconFile() {
  // The directory loop below reads this array by the same index as images, so both must keep one
  // order.
  const int sizes[] = {16, 32, 48, 256};
  std::vector<QByteArray> images;
  for (const int size : sizes) {
    const QImage image = icon(size);
    if (size < 256) {
      images.push_back(iconBitmap(image));
      continue;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    images.push_back(png);
  }
  QByteArray out;
  putLe16(out, 0);
  putLe16(out, 1);  // an icon
  putLe16(out, static_cast<int>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image: 6 + 16 * 4 = 70.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = sizes[i];
    out.append(static_cast<char>(size == 256 ? 0 : size));  // 0 means 256
    out.append(static_cast<char>(size == 256 ? 0 : size));
    out.append('\0');  // no palette
    out.append('\0');
    putLe16(out, 1);   // planes
    putLe16(out, 32);  // bits per pixel
    putLe32(out, static_cast<std::uint32_t>(images[i].size()));
    putLe32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  // Must follow the directory's order, because the offsets were summed in it.
  for (const QByteArray& image : images) out.append(image);
  return out;
}

}  // namespace

// Returns 2 for a wrong argument count, 1 at the first file that cannot be written and 0 when all
// are done. Files written before a failure stay in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // All six pictures are drawn here, before the first one is saved.
  const struct {
    const char* name;
    QImage image;
  } outputs[] = {{"background.png", background()}, {"logo.png", logo()},
                 {"shade.png", bottomShade()},     {"bar_fill.png", barFill()},
                 {"bar_track.png", barTrack()},    {"icon.png", icon()}};
  for (const auto& output : outputs) {
    const QString path = folder + '/' + QString::fromLatin1(output.name);
    if (!output.image.save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  QFile ico(folder + QStringLiteral("/icon.ico"));
  const QByteArray icoBytes = iconFile();
  // A short write counts as a failure, like a file that does not open.
  if (!ico.open(QIODevice::WriteOnly) || ico.write(icoBytes) != icoBytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", ico.fileName().toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
