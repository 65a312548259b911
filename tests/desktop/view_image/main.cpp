// Draws what the launcher's window shows for a view with the Linux renderer,
// for the Windows desktop tests to hold their screenshot against:
//
//   solvane-view-image < VIEW > IMAGE.ppm
//
// VIEW is the text a launcher under test writes down (shown_view.h); the
// frame is drawn as during a download, on the offscreen platform, and written
// as a binary PPM of the client area. Exit 2 on a view that is not whole.

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "desktop/qt/renderer_qt.h"
#include "shown_view.h"

int main(int argc, char** argv) {
  const std::string text{std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>()};
  const auto shown = solvane::test::parseViewText(text);
  if (!shown) {
    std::cerr << "solvane-view-image: the view on standard input is not whole\n";
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(argc, argv);
  solvane::desktop::Renderer renderer;
  const QImage frame =
      renderer.render({shown->view, L"", shown->version, solvane::UpdateState::Downloading})
          .convertToFormat(QImage::Format_RGB888);

  std::string out =
      "P6\n" + std::to_string(frame.width()) + " " + std::to_string(frame.height()) + "\n255\n";
  for (int y = 0; y < frame.height(); ++y) {
    const auto* row = reinterpret_cast<const char*>(frame.constScanLine(y));
    out.append(row, static_cast<std::size_t>(frame.width()) * 3);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
