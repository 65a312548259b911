/*
 * Runs the launcher as a chain of one-shot timers: a tick carries out the app's outcome through
 * the toolkit's primitives and arms the next one as its last step. Nested loops break the chain by
 * a pause count, and the last resume starts it again. Leaving the loop sets quitting_, after which
 * a resume no longer arms the timer.
 */
#include "ui/desktop_driver.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/text_conversion.h"

namespace solvane::ui {

[[noreturn]] void endProcessNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void reportError(const std::string& text,
                 const std::function<void(const std::string& text)>& errorBox) {
  StatusLog::fromEnvironment().noteEvent("error", text);
  errorBox(text);
}

[[noreturn]] void endProcessFromWorker(int code, const ShellPrimitives& primitives) {
  // The posted action refers to primitives without copying it, so the object must live until the
  // process ends. Whichever thread reaches endProcessNow first ends it.
  primitives.post([&primitives, code] {
    primitives.removeTrayIcon();
    endProcessNow(code);
  });
  std::this_thread::sleep_for(kEndProcessGrace);
  endProcessNow(code);
}

DesktopDriver::DesktopDriver(LauncherApp& app, const ShellPrimitives& primitives,
                             int tickIntervalMs,
                             std::function<PlayerActions(const UiModel&)> afterTick)
    : app_(app),
      primitives_(primitives),
      tickIntervalMs_(tickIntervalMs),
      afterTick_(std::move(afterTick)) {}

void DesktopDriver::tick() {
  // Returns without arming the timer; the resume that brings the count to zero does that.
  if (tickPauses_ > 0) return;
  if (primitives_.beforeTick) primitives_.beforeTick();
  const TickOutcome outcome = app_.tick();
  primitives_.syncMenu(app_.model().menu);
  if (app_.model().downloadLine != shownDownloadLine_) {
    shownDownloadLine_ = app_.model().downloadLine;
    if (primitives_.showDownloadLine) primitives_.showDownloadLine(shownDownloadLine_);
  }
  for (const std::wstring& text : outcome.balloons) {
    app_.log().noteEvent("balloon", toUtf8(text));
    primitives_.balloon(text);
  }
  if (outcome.needsRepaint()) primitives_.repaint(outcome.repaintArea);
  if (!app_.running()) {
    // The game started: the tray icon goes at shut-down.
    leaveLoop();
    return;
  }
  if (afterTick_) {
    const PlayerActions actions = afterTick_(app_.model());
    if (actions.choose || actions.pressClose) {
      // Queued rather than run here, so that a menu choice or close press starts from the loop
      // after this tick has finished. The actions are copied because the local is gone by then.
      primitives_.post([this, actions] { guarded([&] { perform(actions); }); });
    }
  }
  primitives_.armTick(tickIntervalMs_);
}

void DesktopDriver::pauseTick() {
  ++tickPauses_;
  primitives_.stopTick();
}

void DesktopDriver::resumeTick() {
  // With two nested pauses the count goes 2, 1, 0, and only the second resume arms the timer.
  if (--tickPauses_ == 0 && !quitting_) primitives_.armTick(tickIntervalMs_);
}

void DesktopDriver::choose(MenuCommand command) {
  const MenuOutcome outcome = app_.chooseMenu(command);
  primitives_.syncMenu(app_.model().menu);
  if (outcome.showWindow) primitives_.showWindow();
  if (outcome.quit) quit();
}

void DesktopDriver::perform(const PlayerActions& actions) {
  if (actions.choose) choose(*actions.choose);
  if (actions.pressClose) primitives_.pressClose();
}

void DesktopDriver::quit() {
  primitives_.removeTrayIcon();
  leaveLoop();
}

void DesktopDriver::leaveLoop() {
  // Set before the primitive runs, so window closing that it triggers already sees quitting() as
  // true.
  quitting_ = true;
  primitives_.leaveLoop();
}

void DesktopDriver::guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    reportError(error.what(), primitives_.errorBox);
    endProcessNow(0);
  }
}

}  // namespace solvane::ui
