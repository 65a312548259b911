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
    info.launcherSize = parseSizeOrZero(topLevelValue(reader.root, "launcher_size"));
    // update_servers is published for information only.
  } catch (const IniError& error) {
    info = PatchInfo{};
    if (problem) *problem = error.what();
    return false;
  }
  return true;
}

namespace {

bool failWith(FailureCause* cause, FailureCause found) {
  if (cause) *cause = std::move(found);
  return false;
}

}  // namespace

bool loadPatchInfo(UpdateTask& task, HttpClient& http, std::string_view patchBaseUrl,
                   PatchInfo& info, FailureCause* cause) {
  task.state = UpdateState::CheckingForUpdates;
  task.setStatusText(TextTable::MsgCheckingForUpdates);
  const std::string base(patchBaseUrl);
  const std::string bodyUrl = base + std::string(TextTable::LatestTxtPath);
  const std::string signatureUrl = base + std::string(TextTable::LatestSigPath);

  std::string body;
  if (!http.fetchToMemory(bodyUrl, body)) return failWith(cause, http.lastFailure());
  const std::string text = recoverDocument(body);
  if (text.empty()) return failWith(cause, contentFailure(kCauseUnsealFailed, bodyUrl));

  std::string signature;
  if (!http.fetchToMemory(signatureUrl, signature)) return failWith(cause, http.lastFailure());
  if (!verifyDocument(text, signature)) {
    return failWith(cause, contentFailure(kCauseSignatureInvalid, signatureUrl));
  }

  std::string problem;
  if (!parsePatchInfo(text, info, &problem)) {
    return failWith(cause, contentFailure(kCauseUnreadableDocument, bodyUrl, problem));
  }
  return true;
}

}  // namespace solvane
