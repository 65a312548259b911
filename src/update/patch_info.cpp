/*
 * Fetches the sealed patch info, opens it, checks its signature and turns its top-level keys into
 * a PatchInfo, with a FailureCause in its place when a step fails. Loading runs strictly in that
 * order, so the parser sees text only after the signature over it has been verified. Parsing and
 * the refusal rules touch no shared state, while loading also sets the task's state and status
 * text. Loading does not apply the refusal rules: a caller has to pass the result through
 * patchInfoRefusal before acting on it.
 */
#include "update/patch_info.h"

#include <limits>
#include <sstream>

#include "config/ini_reader.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "core/versions.h"

namespace solvane {

namespace {

// A top-level value, or nothing when the key is absent.
std::optional<std::string> presentValue(const IniDocument& document, std::string_view key) {
  // A key stored with an empty value yields an empty string, not nothing, so readTrustKeys refuses
  // it instead of treating it as absent.
  const auto found = document.root.values.find(std::string(key));
  if (found == document.root.values.end()) return std::nullopt;
  return found->second;
}

// Digits only, within the signed 64-bit range.
std::optional<std::int64_t> plainCount(std::string_view text) {
  // The largest signed 64-bit value has 19 digits. Leading zeros count towards the length too.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, because signed overflow is undefined. At 922337203685477580 a
    // next digit 7 gives the limit 922337203685477580 and passes; 8 gives 922337203685477579 and
    // is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool isLowerHexDigest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Reads the newer keys; the name of the first one whose value is not of its form.
std::optional<std::string> readTrustKeys(const IniDocument& document, PatchInfo& info) {
  for (const auto& [key, field] : {std::pair{kChecksumsDigestKey, &info.checksumsSha256},
                                   std::pair{kChunksDigestKey, &info.chunksSha256}}) {
    if (const auto digest = presentValue(document, key)) {
      if (!isLowerHexDigest(*digest)) return std::string(key);
      *field = *digest;
    }
  }
  for (const auto& [key, field] :
       {std::pair{kSerialKey, &info.serial}, std::pair{kExpiresKey, &info.expires}}) {
    if (const auto text = presentValue(document, key)) {
      *field = plainCount(*text);
      // A malformed number must not pass for an absent one: a serial would then count as 0 and an
      // expiry would never apply.
      if (!*field) return std::string(key);
    }
  }
  return std::nullopt;
}

// Returns a fresh PatchInfo, so values read before the failure do not reach the caller.
Outcome<PatchInfo> failWith(FailureCause found) { return {PatchInfo{}, std::move(found)}; }

}  // namespace

Outcome<PatchInfo> parsePatchInfo(std::string_view text) {
  std::istringstream stream{std::string(text)};
  try {
    const IniReader reader(stream);
    PatchInfo info;
    info.gameVersion = parseIntOrZero(topLevelValue(reader.root, "game_version"));
    info.launcherVersion = parseIntOrZero(topLevelValue(reader.root, "launcher_version"));
    info.launcherChecksum = topLevelValue(reader.root, "launcher_checksum");
    info.launcherSize = parseSizeOrZero(topLevelValue(reader.root, "launcher_size"));
    // update_servers is published for information only.
    if (const auto badKey = readTrustKeys(reader.root, info)) {
      return failWith(
          contentFailure(kCauseUnreadableDocument, {}, *badKey + ": the value is not of its form"));
    }
    return {std::move(info)};
  } catch (const IniError& error) {
    return failWith(contentFailure(kCauseUnreadableDocument, {}, error.what()));
  }
}

FailureCause patchInfoRefusal(const PatchInfo& info, const AcceptedPublication& accepted,
                              std::int32_t installedGameVersion, bool repair, std::int64_t now,
                              const std::string& url) {
  // Once a serial above 0 has been accepted, a document without one is refused. An equal serial
  // passes, so the same publication can be loaded again.
  const std::int64_t serial = info.serial.value_or(0);
  if (serial < accepted.serial) {
    return contentFailure(kCauseSerialBelowAccepted, url,
                          "serial " + std::to_string(serial) + ", accepted before " +
                              std::to_string(accepted.serial));
  }
  // Subtracting avoids the overflow that adding the skew to a huge expiry would cause. With expiry
  // 10000, a clock at 13600 still passes and 13601 is refused.
  if (info.expires && now > *info.expires && now - *info.expires > kClockSkewSeconds) {
    return contentFailure(
        kCausePatchInfoExpired, url,
        "expired at " + std::to_string(*info.expires) + ", now " + std::to_string(now));
  }
  if (info.gameVersion < accepted.gameVersion) {
    return contentFailure(kCauseVersionBelowAccepted, url,
                          "game version " + gameVersionText(info.gameVersion) +
                              ", accepted before " + gameVersionText(accepted.gameVersion));
  }
  // Outside a repair, a version below the installed one is not refused here.
  if (repair && info.gameVersion < installedGameVersion) {
    return contentFailure(kCauseVersionBelowAccepted, url,
                          "game version " + gameVersionText(info.gameVersion) + ", installed " +
                              gameVersionText(installedGameVersion));
  }
  return {};
}

Outcome<PatchInfo> loadPatchInfo(UpdateTask& task, HttpClient& http, std::string_view patchBaseUrl,
                                 const PublicKeySet& keys) {
  task.state = UpdateState::CheckingForUpdates;
  task.setStatusText(TextTable::MsgCheckingForUpdates);
  const std::string base(patchBaseUrl);
  const std::string bodyUrl = base + std::string(TextTable::LatestTxtPath);
  const std::string signatureUrl = base + std::string(TextTable::LatestSigPath);

  std::string body;
  if (FailureCause cause = http.fetchToMemory(bodyUrl, body); !cause.empty()) {
    return failWith(std::move(cause));
  }
  const std::string text = recoverDocumentWithKeys(body, keys);
  if (text.empty()) {
    return failWith(contentFailure(kCauseUnsealFailed, bodyUrl, keySetDescription(keys)));
  }

  std::string signature;
  if (FailureCause cause = http.fetchToMemory(signatureUrl, signature); !cause.empty()) {
    return failWith(std::move(cause));
  }
  // The signature covers the opened text, not the sealed body, so opening has to come first.
  if (!verifyDocumentWithKeys(text, signature, keys)) {
    return failWith(contentFailure(kCauseSignatureInvalid, signatureUrl, keySetDescription(keys)));
  }

  Outcome<PatchInfo> info = parsePatchInfo(text);
  // parsePatchInfo does not know where its text came from, so the address is filled in here.
  if (!info.ok()) info.cause.target = bodyUrl;
  return info;
}

}  // namespace solvane
