/*
 * Turns environment variables into a callback that answers each look at the window's model with at
 * most one menu choice and perhaps a close press. The variables are read once, when the callback
 * is made; after that a shared Script keeps the flags that stop one-time actions from repeating.
 * Each call reports the view first, then tries the actions in a fixed order, where limit, pause
 * and resume return at once and leave the rest to a later call.
 */
#include "player_actions.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/text_table.h"
#include "shown_view.h"

namespace solvane::test {

namespace {

std::string environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The added spaces make only whole words match, also at both ends of the list: "close-on" is not
// found in "close-on-latest".
bool hasWord(const std::string& list, const std::string& word) {
  return (" " + list + " ").find(" " + word + " ") != std::string::npos;
}

// Whole or not at all: written beside the file, then renamed over it.
void replaceFile(const std::string& path, const std::string& content) {
  const std::string partial = path + ".partial";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the rename.
  std::ofstream(partial, std::ios::binary | std::ios::trunc) << content;
  std::filesystem::rename(partial, path);
}

// pause-on-download waits for this much of the download, so that a
// transfer is on its way when the pause comes.
constexpr std::int64_t kPauseAfter = std::int64_t{1} << 20;

struct Script {
  bool closeOnDownload = false;
  bool closeOnLatest = false;
  bool limitOnStart = false;
  bool pauseOnDownload = false;
  std::string resumeTrigger;
  bool limitDone = false;
  bool pauseDone = false;
  bool resumeDone = false;
  std::string repairTrigger;
  std::string quitTrigger;
  bool quitTriggerSeen = false;
  std::string viewFile;
  bool closeOnDownloadDone = false;
  bool closeOnLatestDone = false;
  bool repairDone = false;
  std::string lastView;

  ui::PlayerActions next(const ui::UiModel& model) {
    reportView(model);
    ui::PlayerActions actions;
    if (limitOnStart && !limitDone) {
      limitDone = true;
      actions.choose = ui::MenuCommand::Speed1;
      return actions;
    }
    // The value stays above the threshold after a resume; without pauseDone the next tick would
    // choose the command again.
    if (pauseOnDownload && !pauseDone && model.view.visible && model.view.value >= kPauseAfter) {
      pauseDone = true;
      actions.choose = ui::MenuCommand::PauseResume;
      return actions;
    }
    // Pause and resume share one command, so the trigger file counts only while the model says
    // paused.
    if (!resumeDone && !resumeTrigger.empty() && model.menu.paused &&
        std::filesystem::exists(resumeTrigger)) {
      resumeDone = true;
      actions.choose = ui::MenuCommand::PauseResume;
      return actions;
    }
    if (!repairDone && !repairTrigger.empty() && model.menu.repairEnabled &&
        std::filesystem::exists(repairTrigger)) {
      repairDone = true;
      actions.choose = ui::MenuCommand::Repair;
    }
    // The tick read the model before this check: the file may have come
    // after it, together with a status the tick has not shown yet.
    if (quitTriggerSeen) {
      actions.choose = ui::MenuCommand::Quit;
    } else if (!quitTrigger.empty()) {
      quitTriggerSeen = std::filesystem::exists(quitTrigger);
    }
    if (closeOnDownload && !closeOnDownloadDone && model.view.visible) {
      closeOnDownloadDone = true;
      actions.pressClose = true;
    }
    if (closeOnLatest && !closeOnLatestDone && model.shownStatus == TextTable::MsgAlreadyLatest) {
      closeOnLatestDone = true;
      actions.pressClose = true;
    }
    return actions;
  }

  void reportView(const ui::UiModel& model) {
    // A hidden bar leaves the file as it was, holding the last view shown.
    if (viewFile.empty() || !model.view.visible) return;
    std::string text = viewText(model.view, model.shownVersion);
    if (text == lastView) return;
    replaceFile(viewFile, text);
    lastView = std::move(text);
  }
};

}  // namespace

std::function<ui::PlayerActions(const ui::UiModel&)> playerActionsFromEnvironment() {
  // Copies of a std::function copy its target; through the shared pointer they all use one set of
  // done flags.
  auto script = std::make_shared<Script>();
  const std::string words = environmentText("SOLVANE_TEST_ACTIONS");
  script->closeOnDownload = hasWord(words, "close-on-download");
  script->closeOnLatest = hasWord(words, "close-on-latest");
  script->limitOnStart = hasWord(words, "limit-1-on-start");
  script->pauseOnDownload = hasWord(words, "pause-on-download");
  script->resumeTrigger = environmentText("SOLVANE_TEST_RESUME_TRIGGER");
  script->repairTrigger = environmentText("SOLVANE_TEST_REPAIR_TRIGGER");
  script->quitTrigger = environmentText("SOLVANE_TEST_QUIT_TRIGGER");
  script->viewFile = environmentText("SOLVANE_TEST_VIEW_FILE");
  return [script](const ui::UiModel& model) { return script->next(model); };
}

}  // namespace solvane::test
