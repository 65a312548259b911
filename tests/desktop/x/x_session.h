#pragma once

// The X server the lane started (scripts/x_lane.sh: Xvfb with one 1366 x 768
// screen and openbox), seen through the X command-line tools: windows of a
// process, their geometry and state, keys and clicks as a player gives them,
// screenshots, and a tray host that is also a 40-pixel panel.

#include <sys/types.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher_world.h"

namespace solvane::test::x {

inline constexpr int kScreenWidth = 1366;
inline constexpr int kScreenHeight = 768;
inline constexpr int kPanelHeight = 40;

// DISPLAY of the lane; empty outside it.
std::string display();

struct Window {
  std::string id;
  int x = 0;  // client area on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  bool overrideRedirect = false;  // menus
  int bottom() const { return y + height; }
};

// The process's windows (by _NET_WM_PID) as they are now.
std::vector<Window> windowsOf(pid_t pid);
// Waits until one of the process's windows satisfies `wanted`.
std::optional<Window> waitForWindow(pid_t pid, const std::function<bool(const Window&)>& wanted,
                                    std::chrono::steady_clock::duration limit = kRunLimit);
// The launcher's main window: its client area has the layout's height and a
// width the work area allows.
bool isMainWindow(const Window& window);
// A box of the launcher (question or notice): a framed window other than the main one.
bool isBox(const Window& window);
// A shown menu.
bool isMenu(const Window& window);
std::optional<Window> windowById(const std::string& id);

// ICCCM state: "Normal", "Iconic", or empty when the window manager set none.
std::string wmState(const std::string& id);
// Left, right, top and bottom frame widths the window manager announced.
std::vector<int> frameExtents(const std::string& id);
// What the window manager lets be done with the window (_NET_WM_ALLOWED_ACTIONS),
// and the window's states (_NET_WM_STATE): atom names, comma-separated.
std::string allowedActions(const std::string& id);
std::string netWmState(const std::string& id);
// The window's Motif hints: flags, functions, decorations, input mode, status.
std::vector<unsigned long> motifHints(const std::string& id);
// Asks the window manager to maximise the window, as its frame's maximise
// button would, then to keep it above others, and waits until the second
// request is done, so that the first one has been dealt with too.
bool askToMaximise(const std::string& id);
// The work area of the screen: x, y, width, height.
std::vector<int> workArea();

// Input through the XTEST extension, as from a keyboard and a mouse.
void pressKeys(const std::string& keys);
void activate(const std::string& id);
// The frame's close button, through the window manager.
void close(const std::string& id);
void rightClick(int x, int y);

// The window's client area as the X server holds it.
QImage screenshot(const std::string& id, const std::filesystem::path& file);

// trayer as a notification area and a 40-pixel panel at the bottom edge;
// up once the window manager has shrunk the work area.
class TrayPanel {
 public:
  explicit TrayPanel(const std::filesystem::path& folder);
  // Stops trayer and waits for the whole screen to be the work area again.
  ~TrayPanel();
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;
  bool up() const { return up_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  bool up_ = false;
};

}  // namespace solvane::test::x
