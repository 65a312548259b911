#include "game/game_start.h"

#include <string>
#include <vector>

#include "core/text_table.h"
#include "core/tokens.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/process_start.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

bool startAndKeepError(const platform::DetachedStart& start) {
  // Files the launcher unpacks come without the right to run them.
  platform::makeExecutable(start.program);
  const int error = platform::startDetached(start);
  if (error != 0) platform::setLastError(error);
  return error == 0;
}

std::vector<std::wstring> splitParameters(const std::wstring& parameters) {
  std::vector<std::wstring> arguments;
  for (const std::string& token : splitTokens(toUtf8(parameters), " \t")) {
    arguments.push_back(toWide(token));
  }
  return arguments;
}

}  // namespace

bool startGameAsUser(const std::wstring& gameFolder) {
  return startAndKeepError({.program = gameFolder + L"\\" + std::wstring(TextTable::GameExeName),
                            .arguments = {L"-"},
                            .workingDirectory = gameFolder,
                            .ownSession = false,
                            .asInvokingUser = true});
}

bool shellExecuteIn(const std::wstring& folder, const std::wstring& file,
                    const std::wstring& parameters) {
  return startAndKeepError({.program = folder + L"\\" + file,
                            .arguments = splitParameters(parameters),
                            .workingDirectory = folder,
                            .ownSession = true,
                            .asInvokingUser = false});
}

}  // namespace solvane
