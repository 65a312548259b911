#include "game/game_start.h"

#include "core/text_table.h"
#include "platform/last_error.h"
#include "platform/process_start.h"

namespace solvane {

namespace {

bool keepError(int error) {
  if (error != 0) platform::saveError(error);
  return error == 0;
}

}  // namespace

bool startGameAsUser(const platform::HeldRoot& gameFolder) {
  return keepError(platform::startGameClient(gameFolder, std::wstring(TextTable::GameExeName)));
}

bool shellExecuteIn(const std::wstring& folder, const std::wstring& file,
                    const std::wstring& parameters) {
  return keepError(platform::startProgramIn(folder, file, parameters));
}

}  // namespace solvane
