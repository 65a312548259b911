#pragma once

// The desktop's driver, one for both toolkits: paces the tick, holds it while
// a nested loop (a menu, the close question) runs, carries out what a tick
// decided, queues a test player's actions through the toolkit's loop, and ends
// the process. Each toolkit supplies only its primitives; UI thread only,
// except where a member says otherwise.

#include <chrono>
#include <functional>
#include <string>

#include "ui/launcher_app.h"

namespace solvane::ui {

// After a self-update the worker asks the UI thread to end the process; if the
// UI thread does not get to it within this time, the worker ends it itself.
inline constexpr auto kEndProcessGrace = std::chrono::seconds(10);

// What a toolkit does for the driver.
struct ShellPrimitives {
  // The one-shot tick timer: armed after every tick, stopped while a nested
  // loop runs (the toolkit's loops keep firing timers).
  std::function<void(int intervalMs)> armTick;
  std::function<void()> stopTick;
  // Runs `action` on the UI thread from its loop, as a player's click
  // arrives. The one primitive any thread may call.
  std::function<void(std::function<void()> action)> post;
  // The toolkit's own upkeep before every tick (the window's placement); may
  // be empty.
  std::function<void()> beforeTick;
  std::function<void(const MenuState& menu)> syncMenu;
  // The tray tooltip's line for the download (UiModel::downloadLine), given
  // whenever it changes.
  std::function<void(const std::wstring& line)> showDownloadLine;
  std::function<void(const std::wstring& text)> balloon;
  std::function<void(const Rect& area)> repaint;
  std::function<void()> showWindow;
  // The window's close button, as the player presses it.
  std::function<void()> pressClose;
  std::function<void()> removeTrayIcon;
  std::function<void()> leaveLoop;
  // The "Error!" box (and whatever else the toolkit shows it with).
  std::function<void(const std::string& text)> errorBox;
};

// Flushes the streams and ends the process. No destructors: the worker thread
// may still be inside a transfer, and nothing the launcher holds needs more
// than the process end to be released.
[[noreturn]] void endProcessNow(int code);

// Notes `text` in the status log, then shows it in the error box.
void reportError(const std::string& text,
                 const std::function<void(const std::string& text)>& errorBox);

// Called on the worker thread after a successful self-update: the UI thread
// removes the tray icon and ends the process from its own loop, so nothing of
// the toolkit is touched from two threads; after the grace time the worker
// ends it itself.
[[noreturn]] void endProcessFromWorker(int code, const ShellPrimitives& primitives);

class DesktopDriver {
 public:
  // `afterTick` (a test's player) may be empty.
  DesktopDriver(LauncherApp& app, const ShellPrimitives& primitives, int tickIntervalMs,
                std::function<PlayerActions(const UiModel&)> afterTick);

  // One pass: nothing while a nested loop runs; else the app's tick, its
  // outcome carried out, the player's actions queued, the timer armed again.
  // The loop ends once the game has started.
  void tick();

  // Runs `loop` (a menu, a question box) with the tick held; returns its result.
  template <typename Loop>
  auto duringNestedLoop(Loop&& loop) {
    const TickHold hold(*this);
    return loop();
  }
  // For nested loops the toolkit only hears of by their start and end.
  // Counted: every pause needs its resume.
  void pauseTick();
  void resumeTick();

  void choose(MenuCommand command);
  // The launcher ends: the tray icon goes and the loop ends.
  void quit();
  // The loop ends, the tray icon stays until the shut-down.
  void leaveLoop();
  // Once the loop is asked to end; the toolkit then closes its windows
  // itself, which must not ask the close question.
  bool quitting() const { return quitting_; }

  // Errors must not unwind through the toolkit's loop: they end the run in
  // the "Error!" box right where they happen, as they would at the entry point.
  void guarded(const std::function<void()>& action);

 private:
  class TickHold {
   public:
    explicit TickHold(DesktopDriver& driver) : driver_(driver) { driver_.pauseTick(); }
    ~TickHold() { driver_.resumeTick(); }
    TickHold(const TickHold&) = delete;
    TickHold& operator=(const TickHold&) = delete;

   private:
    DesktopDriver& driver_;
  };

  void perform(const PlayerActions& actions);

  LauncherApp& app_;
  const ShellPrimitives& primitives_;
  int tickIntervalMs_;
  std::function<PlayerActions(const UiModel&)> afterTick_;
  int tickPauses_ = 0;
  std::wstring shownDownloadLine_;
  bool quitting_ = false;
};

}  // namespace solvane::ui
