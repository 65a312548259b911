#include "update/patch_info.h"

#include <sstream>

#include "config/ini_reader.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "net/signed_document.h"

namespace solvane {

bool parsePatchInfo(std::string_view text, PatchInfo& info, std::string* problem) {
  info = PatchInfo{};
  std::istringstream stream{std::string(text)};
  try {
    const IniReader reader(stream);
    info.gameVersion = parseIntOrZero(topLevelValue(reader.root, "game_version"));
    info.launcherVersion = parseIntOrZero(topLevelValue(reader.root, "launcher_version"));
    info.launcherChecksum = topLevelValue(reader.root, "launcher_checksum");
    info.launcherSize = parseIntOrZero(topLevelValue(reader.root, "launcher_size"));
    // update_servers is published for information only.
  } catch (const IniError& error) {
    info = PatchInfo{};
    if (problem) *problem = error.what();
    return false;
  }
  return true;
}

bool loadPatchInfo(UpdateTask& task, HttpClient& http, std::string_view patchBaseUrl,
                   PatchInfo& info) {
  task.state = UpdateState::CheckingForUpdates;
  task.setStatusText(TextTable::MsgCheckingForUpdates);
  const std::string base(patchBaseUrl);

  std::string body;
  if (!http.fetchToMemory(base + std::string(TextTable::LatestTxtPath), body)) return false;
  const std::string text = recoverDocument(body);
  if (text.empty()) return false;

  std::string signature;
  if (!http.fetchToMemory(base + std::string(TextTable::LatestSigPath), signature)) return false;
  if (!verifyDocument(text, signature)) return false;

  return parsePatchInfo(text, info);
}

}  // namespace solvane
