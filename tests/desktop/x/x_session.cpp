/*
 * Finds, inspects and drives a process's windows on an X server by running command-line tools such
 * as xwininfo, xprop, xdotool and wmctrl, then picking values out of their printed text. Queries
 * and actions go through tool(), which turns a failed command into missing output, so the parsers
 * treat absent text as an ordinary result. Window lookups build on each other: waitForWindow()
 * polls windowsOf(), which asks windowById() about each id. TrayPanel alone holds something
 * between calls, a running panel whose effect on the work area is awaited at both ends.
 */
#include "x_session.h"

#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/test_support.h"
#include "ui/geometry.h"

namespace solvane::test::x {

namespace {

using namespace std::chrono_literals;

// Output of an X tool; empty when it fails (a window that went away).
std::string tool(const std::string& command) {
  // The command is passed as shell text, so callers quote what needs it, as screenshot() does with
  // its path.
  return commandOutput("DISPLAY=" + shellQuote(display()) + " " + command + " 2>/dev/null || true");
}

std::optional<std::string> field(const std::string& text, const std::string& name) {
  const auto at = text.find(name);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + name.size();
  // On a last line without a newline, find() gives npos and substr() clamps the huge length to the
  // end of the text.
  return text.substr(start, text.find('\n', start) - start);
}

int number(const std::string& text, const std::string& name) {
  const auto value = field(text, name);
  return value ? std::atoi(value->c_str()) : 0;
}

// "NAME = 1, 1, 20, 5" with mark '=' gives {1, 1, 20, 5}. Reading stops at the first word that is
// no number, and a missing mark gives an empty list.
std::vector<int> numbersAfter(const std::string& text, char mark) {
  std::vector<int> result;
  const auto at = text.find(mark);
  if (at == std::string::npos) return result;
  std::string rest = text.substr(at + 1);
  for (char& c : rest) {
    if (c == ',') c = ' ';
  }
  std::istringstream stream(rest);
  for (int value = 0; stream >> value;) result.push_back(value);
  return result;
}

}  // namespace

std::string display() {
  const char* value = std::getenv("DISPLAY");
  return value != nullptr ? value : "";
}

std::optional<Window> windowById(const std::string& id) {
  const std::string info = tool("xwininfo -id " + id);
  if (info.empty()) return std::nullopt;
  Window window;
  window.id = id;
  window.x = number(info, "Absolute upper-left X:");
  window.y = number(info, "Absolute upper-left Y:");
  window.width = number(info, "Width:");
  window.height = number(info, "Height:");
  window.viewable = field(info, "Map State:").value_or("").find("IsViewable") != std::string::npos;
  window.overrideRedirect =
      field(info, "Override Redirect State:").value_or("").find("yes") != std::string::npos;
  return window;
}

std::vector<Window> windowsOf(pid_t pid) {
  std::vector<Window> windows;
  std::istringstream ids(tool("xdotool search --pid " + std::to_string(pid)));
  // A window can vanish between the search and its own query; it is then left out.
  for (std::string id; ids >> id;) {
    if (auto window = windowById(id)) windows.push_back(*window);
  }
  return windows;
}

std::optional<Window> waitForWindow(pid_t pid, const std::function<bool(const Window&)>& wanted,
                                    std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Looks at least once, even with a limit of zero.
  do {
    for (const Window& window : windowsOf(pid)) {
      if (wanted(window)) return window;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// The width is a range because a small screen narrows the window, while the height must match
// exactly.
bool isMainWindow(const Window& window) {
  return window.viewable && !window.overrideRedirect && window.width >= ui::kMinClientWidth &&
         window.width <= ui::kWindowWidth && window.height == ui::kWindowHeight;
}

// Decided by exclusion: a managed, viewable window without the main window's size counts as a box.
bool isBox(const Window& window) {
  return window.viewable && !window.overrideRedirect && !isMainWindow(window);
}

bool isMenu(const Window& window) { return window.viewable && window.overrideRedirect; }

std::string wmState(const std::string& id) {
  const auto state = field(tool("xprop -id " + id + " WM_STATE"), "window state: ");
  return state.value_or("");
}

std::vector<int> frameExtents(const std::string& id) {
  return numbersAfter(tool("xprop -id " + id + " _NET_FRAME_EXTENTS"), '=');
}

std::string allowedActions(const std::string& id) {
  return field(tool("xprop -id " + id + " _NET_WM_ALLOWED_ACTIONS"), "= ").value_or("");
}

std::string netWmState(const std::string& id) {
  return field(tool("xprop -id " + id + " _NET_WM_STATE"), "= ").value_or("");
}

std::vector<unsigned long> motifHints(const std::string& id) {
  std::vector<unsigned long> hints;
  std::string values = field(tool("xprop -id " + id + " _MOTIF_WM_HINTS"), "= ").value_or("");
  for (char& c : values) {
    if (c == ',') c = ' ';
  }
  std::istringstream stream(values);
  // Base 0 takes the prefix into account, so "0x3" is read as 3 and "10" as ten.
  for (std::string value; stream >> value;) hints.push_back(std::stoul(value, nullptr, 0));
  return hints;
}

bool askToMaximise(const std::string& id) {
  tool("wmctrl -i -r " + id + " -b add,maximized_vert,maximized_horz");
  // A marker sent after the maximise request: once the "above" state shows, the window manager has
  // got past the earlier request, and a caller can tell refusal from delay.
  tool("wmctrl -i -r " + id + " -b add,above");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (netWmState(id).find("_NET_WM_STATE_ABOVE") != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::vector<int> workArea() {
  std::vector<int> all = numbersAfter(tool("xprop -root _NET_WORKAREA"), '=');
  // The property holds x, y, width and height for each desktop in turn; the first desktop's four
  // are kept.
  if (all.size() > 4) all.resize(4);
  return all;
}

// Left unquoted so that "Down Return" reaches xdotool as two keys. They go to the focused window,
// hence activate() beforehand.
void pressKeys(const std::string& keys) { tool("xdotool key --delay 50 " + keys); }

void activate(const std::string& id) { tool("xdotool windowactivate --sync " + id); }

void close(const std::string& id) { tool("wmctrl -i -c " + id); }

void rightClick(int x, int y) {
  tool("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 3");
}

QImage screenshot(const std::string& id, const std::filesystem::path& file) {
  tool("import -window " + id + " png:" + shellQuote(file.string()));
  return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
}

namespace {

bool waitForWorkAreaHeight(int height) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<int> area = workArea();
    if (area.size() == 4 && area[3] == height) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

TrayPanel::TrayPanel(const std::filesystem::path& folder) {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/trayer", "--edge", "bottom", "--align", "center",
                               "--height", std::to_string(kPanelHeight), "--widthtype", "request",
                               "--SetDockType", "true", "--SetPartialStrut", "true"},
      EnvironmentChanges{}, folder / "trayer.txt");
  // The reserved strut shrinks the work area, which shows that the panel is in place.
  up_ = waitForWorkAreaHeight(kScreenHeight - kPanelHeight);
}

TrayPanel::~TrayPanel() {
  // Dropped explicitly, since the member would otherwise last until after the wait for the full
  // height.
  process_.reset();
  waitForWorkAreaHeight(kScreenHeight);
}

}  // namespace solvane::test::x
