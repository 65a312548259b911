#include "player_actions.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace solvane::test {

namespace {

struct Script {
  bool closeOnDownload = false;
  std::string repairTrigger;
  bool closeDone = false;
  bool repairDone = false;

  ui::PlayerActions next(const ui::UiModel& model) {
    ui::PlayerActions actions;
    if (!repairDone && !repairTrigger.empty() && model.menu.repairEnabled &&
        std::filesystem::exists(repairTrigger)) {
      repairDone = true;
      actions.choose = ui::MenuCommand::Repair;
    }
    if (closeOnDownload && !closeDone && model.view.visible) {
      closeDone = true;
      actions.pressClose = true;
    }
    return actions;
  }
};

}  // namespace

std::function<ui::PlayerActions(const ui::UiModel&)> playerActionsFromEnvironment() {
  auto script = std::make_shared<Script>();
  const char* list = std::getenv("SOLVANE_TEST_ACTIONS");
  script->closeOnDownload =
      list != nullptr && std::string(list).find("close-on-download") != std::string::npos;
  if (const char* trigger = std::getenv("SOLVANE_TEST_REPAIR_TRIGGER")) {
    script->repairTrigger = trigger;
  }
  return [script](const ui::UiModel& model) { return script->next(model); };
}

}  // namespace solvane::test
