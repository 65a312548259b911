// The Qt renderer on the offscreen platform, drawing from the embedded resources.

#include "desktop/qt/renderer_qt.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <functional>

#include "platform/resources.h"
#include "ui/ui_tick.h"

namespace solvane::desktop {
namespace {

// QGuiApplication keeps references to argc and argv for its whole life, hence the statics. The
// platform is chosen while it is constructed, so the variable has to be set first. Later calls
// find the instance and do nothing.
void ensureApplication() {
  static int argc = 1;
  static char name[] = "desktop_tests";
  static char* argv[] = {name, nullptr};
  if (QGuiApplication::instance() == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QGuiApplication(argc, argv);  // lives as long as the test program
  }
}

// The application must exist before the static Renderer is constructed, which happens on the first
// call. All frames made through frame() come from this one renderer, so each is drawn after
// whatever the previous one left.
Renderer& renderer() {
  ensureApplication();
  static Renderer instance;
  return instance;
}

QImage frame(const ui::ProgressView& view, std::wstring_view status, std::wstring_view version,
             UpdateState state) {
  // The deep copy keeps a frame's pixels apart from later renders by the shared renderer, so a
  // test can hold several frames and compare them.
  return renderer().render({view, status, version, state}).copy();
}

int countInRow(const QImage& image, int y, const std::function<bool(QRgb)>& wanted) {
  int count = 0;
  for (int x = 0; x < image.width(); ++x) count += wanted(image.pixel(x, y)) ? 1 : 0;
  return count;
}

// Right and bottom are exclusive: {20, 676, 700, 710} covers columns 20 to 699 and rows 676 to
// 709, which is 680 by 34 pixels.
int countInRect(const QImage& image, const ui::Rect& rect,
                const std::function<bool(QRgb)>& wanted) {
  int count = 0;
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) count += wanted(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

// The thresholds leave room for blended edges. White passes isFill as well, so isFill tells the
// bar only from darker pixels. isGold and isWhite can never both hold, since one needs blue below
// 90 and the other above 220.
bool isFill(QRgb p) { return qBlue(p) > 200 && qGreen(p) > 140 && qRed(p) > 90; }
bool isGold(QRgb p) { return qRed(p) > 200 && qGreen(p) > 150 && qBlue(p) < 90; }
bool isWhite(QRgb p) { return qRed(p) > 220 && qGreen(p) > 220 && qBlue(p) > 220; }

// Checks the leading bytes of the pictures and the font, and that a lookup needs both kind and
// number to match: 216 is found as RcData but not as Png.
TEST(Resources, EveryResourceIsEmbeddedInItsKind) {
  using platform::ResourceKind;
  for (int id : {201, 202, 203, 204, 205}) {
    const auto png = platform::findResource(ResourceKind::Png, id);
    ASSERT_TRUE(png) << id;
    EXPECT_EQ(png->substr(0, 4), "\x89PNG") << id;
  }
  ASSERT_TRUE(platform::findResource(ResourceKind::Icon, 301));
  EXPECT_EQ(platform::findResource(ResourceKind::String, 101), "Solvane");
  const auto font = platform::findResource(ResourceKind::RcData, 216);
  ASSERT_TRUE(font);
  // The length is given because the text starts with a zero byte; without it the view would be
  // empty.
  EXPECT_EQ(font->substr(0, 4), std::string_view("\0\1\0\0", 4));
  EXPECT_FALSE(platform::findResource(ResourceKind::Png, 216));
  EXPECT_FALSE(platform::findResource(ResourceKind::String, 102));
}

TEST(Resources, ArtworkHasTheStatedSizesAndKinds) {
  ensureApplication();
  struct Case {
    int id, width, height;
    bool alpha;
  };
  for (const Case& c :
       {Case{201, 2560, 1440, false}, Case{202, 410, 162, true}, Case{203, 1280, 213, true},
        Case{204, 1240, 4, true}, Case{205, 1240, 6, false}}) {
    const QImage image = loadPngResource(c.id);
    EXPECT_EQ(image.size(), QSize(c.width, c.height)) << c.id;
    // A picture counts as translucent only if it has an alpha channel and its top left pixel uses
    // it; a channel with an opaque corner gives false.
    EXPECT_EQ(image.hasAlphaChannel() && qAlpha(image.pixel(0, 0)) < 255, c.alpha) << c.id;
  }
  const QImage shade = loadPngResource(203);
  // The shade grows from almost clear in its first row to nearly opaque in row 212, the last of
  // its 213.
  EXPECT_EQ(qAlpha(shade.pixel(0, 0)), 1);
  EXPECT_EQ(qAlpha(shade.pixel(0, 212)), 229);
  // Fitting keeps the proportions, so the result can be smaller than the box: 1440 * 1282 / 2560
  // is 721.1, which gives 721 rows instead of 722.
  EXPECT_EQ(fitImage(loadPngResource(201), 1282, 722).size(), QSize(1282, 721));
}

// Mean difference per colour channel and alpha, 0 to 255.
double meanDifference(const QImage& a, const QImage& b) {
  // The loops run over a, so b must be at least as large. Dividing by four channels per pixel
  // means that a single pixel differing by 2 in red alone gives 0.5, which the strict limit of 0.5
  // below already rejects.
  double total = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
               std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
    }
  }
  return total / (4.0 * a.width() * a.height());
}

// Compares two ways to the same picture: decoding it whole and then fitting it, and asking for the
// fitted size at once. Sizes must match exactly, pixels only on average, because the two ways may
// round differently. An unknown number or a zero width gives a null image.
TEST(Resources, ArtworkDecodedAtTheFittedSizeLooksAsTheWholePictureFitted) {
  ensureApplication();
  struct Case {
    int id, width, height;
  };
  for (const Case& c : {Case{201, 1282, 722}, Case{201, 640, 640}, Case{203, 1282, 213},
                        Case{204, 1242, 6}, Case{205, 1242, 8}}) {
    const QImage whole = fitImage(loadPngResource(c.id), c.width, c.height);
    const QImage fitted = loadFittedPngResource(c.id, c.width, c.height);
    ASSERT_EQ(fitted.size(), whole.size()) << c.id;
    EXPECT_EQ(fitted.format(), QImage::Format_ARGB32_Premultiplied) << c.id;
    EXPECT_LT(meanDifference(fitted, whole), 0.5) << c.id;
  }
  EXPECT_TRUE(loadFittedPngResource(299, 100, 100).isNull());
  EXPECT_TRUE(loadFittedPngResource(201, 0, 100).isNull());
}

// The second argument of render limits what is drawn, and what lies outside it comes from earlier
// calls. The test therefore mixes two frames on one renderer and checks that nothing of the other
// frame remains after a whole draw. It makes its own renderers, so it has to call
// ensureApplication itself.
TEST(Renderer, FramesDrawnInPartsEqualTheFrameDrawnWhole) {
  ensureApplication();
  ui::ProgressView view;
  view.visible = true;
  view.value = 40;
  view.maximum = 100;
  view.progressText = L"12 MB / 30 MB";
  view.percentText = L"40%";
  const ui::FrameInputs busy{view, L"Downloading...", L"Version: v1.0.0", UpdateState::Downloading};
  const ui::FrameInputs idle{{}, L"Checking for updates...", L"", UpdateState::Idle};
  const QRect whole(0, 0, ui::kWindowWidth, ui::kWindowHeight);
  const QRect top(0, 0, ui::kWindowWidth, 300);
  const QRect acrossThePanel(100, 400, 600, 322);

  // A fresh renderer drawing each frame whole is the reference.
  Renderer fresh;
  const QImage busyWhole = fresh.render(busy, whole).copy();
  const QImage idleWhole = fresh.render(idle, whole).copy();
  // If the two frames were equal, the comparisons below could not notice leftovers of one in the
  // other.
  EXPECT_NE(busyWhole, idleWhole);

  // The same frames after others, drawn in pieces: above the panel, across
  // its edge, then the rest.
  Renderer parts;
  // Starting from the busy frame gives the idle pieces something to cover: a bar or text left
  // behind would make the later comparison fail.
  parts.render(busy, whole);
  parts.render(idle, top);
  parts.render(idle, acrossThePanel);
  EXPECT_EQ(parts.render(idle, whole), idleWhole);
  parts.render(busy, acrossThePanel);
  EXPECT_EQ(parts.render(busy, whole), busyWhole);
  // Above the panel a frame is the background alone.
  const QImage background = loadFittedPngResource(201, ui::kWindowWidth, ui::kWindowHeight);
  EXPECT_EQ(busyWhole.copy(top), background.copy(top));
}

// Counts the fill pixels in row 710, which crosses the bar. A value above the maximum is held at
// the full bar (250 of 100 gives 1235, as 100 of 100 does), and a maximum of 0 gives an empty bar.
// The count is not strictly proportional: 50 of 100 gives 621, while half of 1235 would be 617.5.
TEST(Renderer, BarFillWidthFollowsValueAndMaximum) {
  struct Case {
    std::int64_t value, maximum;
    int fillPixels;
  };
  const Case cases[] = {{100, 100, 1235}, {250, 100, 1235}, {0, 100, 0}, {0, 0, 0}, {50, 100, 621}};
  for (const Case& c : cases) {
    ui::ProgressView view;
    view.visible = true;
    view.value = c.value;
    view.maximum = c.maximum;
    const QImage image = frame(view, L"", L"", UpdateState::Downloading);
    EXPECT_EQ(countInRow(image, 710, isFill), c.fillPixels) << c.value << "/" << c.maximum;
    if (c.fillPixels > 0) {
      // The fill starts exactly at column 20, so a bar shifted by one pixel fails even if its
      // width is right.
      EXPECT_TRUE(isFill(image.pixel(20, 710)));
      EXPECT_FALSE(isFill(image.pixel(19, 710)));
    }
  }
  // Hidden: no bar at all, the panel shows the artwork only.
  ui::ProgressView hidden;
  hidden.value = 100;
  EXPECT_EQ(countInRow(frame(hidden, L"", L"", UpdateState::Downloading), 710, isFill), 0);
}

// Both frames carry the same text and differ only in the state, so the colour can come from
// nothing else. The minimum of 30 pixels shows that text was drawn without depending on exact
// glyph shapes.
TEST(Renderer, StatusRowIsGoldWhileTheLauncherUpdatesAndWhiteOtherwise) {
  const ui::ProgressView view;
  const ui::Rect row{20, 676, 700, 710};
  const QImage updating =
      frame(view, L"Updating your launcher to v1.16", L"", UpdateState::UpdatingLauncher);
  EXPECT_GT(countInRect(updating, row, isGold), 30);
  EXPECT_EQ(countInRect(updating, row, isWhite), 0);
  const QImage checking =
      frame(view, L"Updating your launcher to v1.16", L"", UpdateState::CheckingForUpdates);
  EXPECT_EQ(countInRect(checking, row, isGold), 0);
  EXPECT_GT(countInRect(checking, row, isWhite), 30);
}

TEST(Renderer, VersionRowIsDrawnOnlyWhenThereIsAVersionLine) {
  const ui::ProgressView view;
  const QImage empty = frame(view, L"", L"", UpdateState::Idle);
  const QImage version = frame(view, L"", L"Version: v1.0.0/v1.0.1", UpdateState::Idle);
  const QImage statusOnly = frame(view, L"Checking for updates...", L"", UpdateState::Idle);
  const QRect versionArea(20, 656, 600, 24);
  // Equal areas show that the status line does not reach into the version row; the next check
  // shows that a version line does change it. The area covers rows 656 to 679, the same pixels as
  // the rectangle counted below.
  EXPECT_EQ(empty.copy(versionArea), statusOnly.copy(versionArea));
  EXPECT_NE(empty.copy(versionArea), version.copy(versionArea));
  // Light grey text: bright but not pure white.
  EXPECT_GT(
      countInRect(version, {20, 656, 620, 680},
                  [](QRgb p) { return qRed(p) > 170 && qRed(p) < 230 && qRed(p) == qGreen(p); }),
      10);
}

TEST(Renderer, ProgressPiecesShowThePercentageInLightBlue) {
  ui::ProgressView view;
  view.visible = true;
  view.progressText = L"Updating [3M/10M] (";
  view.percentText = L"30%";
  view.speedText = L") Download speed 1.00MB/s";
  view.value = 30;
  const QImage image = frame(view, L"", L"", UpdateState::Downloading);
  // Red below 150 keeps white text out of this count, and isWhite needs red above 220, so the
  // percentage and the pieces around it are counted separately.
  const auto lightBlue = [](QRgb p) {
    return qBlue(p) > 220 && qRed(p) < 150 && qGreen(p) > 140 && qGreen(p) < 200;
  };
  EXPECT_GT(countInRect(image, {20, 680, 600, 704}, lightBlue), 10);
  EXPECT_GT(countInRect(image, {20, 680, 600, 704}, isWhite), 50);
}

// The smallest rectangle holding every pixel in which the two frames differ.
QRect differingArea(const QImage& a, const QImage& b) {
  // A default QRect is empty and the union with it is the other rectangle, so equal frames give an
  // empty result. Both frames must have the same size.
  QRect area;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) area |= QRect(x, y, 1, 1);
    }
  }
  return area;
}

// QRect takes a size where ui::Rect has right and bottom edges, and its bottom() is top + height -
// 1, the last row inside.
QRect toQt(const ui::Rect& rect) { return {rect.left, rect.top, rect.width(), rect.height()}; }

// The tick redraws only the band of a text row that changed: whatever a text
// draws, with its tallest and deepest glyphs, stays inside that band.
TEST(Renderer, TextStaysInsideTheBandTheTickRepaints) {
  // Accented capitals reach highest; the cedilla, the letters with tails and the brackets reach
  // lowest.
  const std::wstring tall = L"\u00c1\u00c9\u00d3 \u00c7gjpqy|[]{}() Checking 100% ()\u00ff";
  const QRect status = toQt(ui::textBand(ui::statusRow()));
  const QRect version = toQt(ui::textBand(ui::versionRow()));
  const ui::ProgressView hidden;
  const QImage nothing = frame(hidden, L"", L"", UpdateState::Idle);
  ui::ProgressView bare;
  bare.visible = true;
  // Cleared explicitly so that the baseline has no progress text, whatever a new view starts with.
  bare.progressText.clear();
  ui::ProgressView pieces = bare;
  pieces.progressText = tall;
  pieces.percentText = L"100%";
  pieces.speedText = tall;
  struct Case {
    const char* name;
    QImage before, after;
    QRect band;
  };
  // The progress pieces are compared with a visible but textless view: against the hidden one,
  // whatever else a visible view draws would count as text outside the band.
  const Case cases[] = {
      {"status line", nothing, frame(hidden, tall, L"", UpdateState::Idle), status},
      {"gold status line", nothing, frame(hidden, tall, L"", UpdateState::UpdatingLauncher),
       status},
      {"version line", nothing, frame(hidden, L"", tall, UpdateState::Idle), version},
      {"progress pieces", frame(bare, L"", L"", UpdateState::Downloading),
       frame(pieces, L"", L"", UpdateState::Downloading), status},
  };
  for (const Case& c : cases) {
    const QRect drawn = differingArea(c.before, c.after);
    EXPECT_FALSE(drawn.isEmpty()) << c.name;
    EXPECT_TRUE(c.band.contains(drawn))
        << c.name << ": drawn at " << drawn.top() << ".." << drawn.bottom() << ", band "
        << c.band.top() << ".." << c.band.bottom();
  }
}

}  // namespace
}  // namespace solvane::desktop

// fontconfig keeps its caches until the process ends and never frees them;
// that is the library's own business, not a leak of the launcher.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
