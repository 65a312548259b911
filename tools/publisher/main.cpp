// solvane-publish: makes the publisher's key pair, builds sealed releases into
// a server folder and checks them.

#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/tokens.h"
#include "core/versions.h"
#include "file_io.h"
#include "keys.h"
#include "platform/program_arguments.h"
#include "prune.h"
#include "publish_error.h"
#include "release.h"
#include "release_check.h"
#include "upload_plan.h"
#include "utf8_paths.h"

namespace {

namespace fs = std::filesystem;
using solvane::publisher::pathFromUtf8;
using solvane::publisher::PublishError;
using solvane::publisher::utf8Of;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage:\n"
    "  solvane-publish keygen <private.pem> <public.pem> [--passphrase-file <file>]\n"
    "  solvane-publish release --game <folder> --version <1.0.2|packed> --key <private.pem>\n"
    "                          --out <server folder>\n"
    "                          [--launcher <exe> --launcher-version <1.16|116>\n"
    "                           [--signing-cert <cert.pem> [--signing-ca <ca.pem>]]]\n"
    "                          [--allow-rollback]\n"
    "  solvane-publish verify --key <public.pem> --dir <server folder>\n"
    "  solvane-publish upload-plan --dir <server folder> [--version <packed>]\n"
    "  solvane-publish prune --key <public.pem> --dir <server folder> --keep <count>\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Flags = std::map<std::string, std::string>;

// "--name value" pairs and value-less `switches` (stored with an empty
// value); every name must be known and given once.
Flags parseFlags(const std::vector<std::string>& arguments, const std::set<std::string>& known,
                 const std::set<std::string>& switches = {}) {
  Flags flags;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    std::string value;
    if (!switches.contains(name)) {
      if (!known.contains(name)) throw UsageError("unknown option " + name);
      if (++i >= arguments.size()) throw UsageError(name + " needs a value");
      value = arguments[i];
    }
    if (!flags.emplace(name, value).second) throw UsageError(name + " given twice");
  }
  return flags;
}

const std::string& required(const Flags& flags, const std::string& name) {
  const auto found = flags.find(name);
  if (found == flags.end()) throw UsageError("missing " + name);
  return found->second;
}

// The private key is encrypted under the passphrase of --passphrase-file, or
// of SOLVANE_KEY_PASSPHRASE_FILE / SOLVANE_KEY_PASSPHRASE, which every command
// that reads the key takes too.
int keygen(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) throw UsageError("keygen takes two file names");
  const Flags flags = parseFlags({arguments.begin() + 2, arguments.end()}, {"--passphrase-file"});
  const std::string passphrase =
      flags.contains("--passphrase-file")
          ? solvane::publisher::passphraseFromFile(pathFromUtf8(flags.at("--passphrase-file")))
          : solvane::publisher::keyPassphraseFromEnvironment();
  solvane::publisher::generateKeyPair(pathFromUtf8(arguments[0]), pathFromUtf8(arguments[1]),
                                      passphrase);
  std::cout << "wrote " << arguments[0]
            << (passphrase.empty() ? " (private)" : " (private, encrypted)") << " and "
            << arguments[1] << " (public)\n";
  return 0;
}

int release(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(arguments,
                                 {"--game", "--version", "--key", "--out", "--launcher",
                                  "--launcher-version", "--signing-cert", "--signing-ca"},
                                 {"--allow-rollback"});
  solvane::publisher::ReleaseOptions options;
  options.gameFolder = pathFromUtf8(required(flags, "--game"));
  options.privateKey = pathFromUtf8(required(flags, "--key"));
  options.serverFolder = pathFromUtf8(required(flags, "--out"));
  options.allowRollback = flags.contains("--allow-rollback");
  const std::string& versionText = required(flags, "--version");
  const auto version = solvane::parseGameVersion(versionText);
  if (!version) throw PublishError("not a game version: " + versionText);
  options.gameVersion = *version;
  if (flags.contains("--launcher") != flags.contains("--launcher-version")) {
    throw UsageError("--launcher and --launcher-version go together");
  }
  if (flags.contains("--launcher")) {
    const std::string& launcherText = flags.at("--launcher-version");
    const auto launcherVersion = solvane::parseLauncherVersion(launcherText);
    if (!launcherVersion) throw PublishError("not a launcher version: " + launcherText);
    options.launcher = pathFromUtf8(flags.at("--launcher"));
    options.launcherVersion = *launcherVersion;
  }
  if (flags.contains("--signing-ca") && !flags.contains("--signing-cert")) {
    throw UsageError("--signing-ca goes with --signing-cert");
  }
  if (flags.contains("--signing-cert")) {
    options.launcherSigner = solvane::publisher::AuthenticodeSigner{
        pathFromUtf8(flags.at("--signing-cert")),
        flags.contains("--signing-ca") ? pathFromUtf8(flags.at("--signing-ca")) : fs::path()};
  }
  const auto summary = solvane::publisher::publishRelease(options);
  std::cout << "published " << summary.fileCount << " files as version " << options.gameVersion
            << " in " << utf8Of(summary.versionFolder) << "\n";
  return 0;
}

int verify(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(arguments, {"--key", "--dir"});
  const std::string& keyFile = required(flags, "--key");
  const std::string pem = solvane::publisher::readWholeFile(pathFromUtf8(keyFile));
  if (pem.empty()) throw PublishError("cannot read " + keyFile);
  const auto check = solvane::publisher::checkRelease(pathFromUtf8(required(flags, "--dir")), pem);
  for (const std::string& problem : check.problems) std::cerr << problem << "\n";
  if (!check.problems.empty()) {
    std::cerr << check.problems.size() << " problem(s) found\n";
    return kExitFailed;
  }
  std::cout << "version " << check.gameVersion << ": " << check.fileCount << " files verified\n";
  return 0;
}

// Prints the order and the Cache-Control headers for uploading the folder
// to a CDN's origin or an object store (upload_plan.h).
int uploadPlan(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(arguments, {"--dir", "--version"});
  std::optional<std::string> version;
  if (flags.contains("--version")) version = flags.at("--version");
  std::cout << solvane::publisher::uploadPlanText(
      solvane::publisher::uploadPlan(pathFromUtf8(required(flags, "--dir")), version));
  return 0;
}

// Removes all but the newest version folders and the published one (prune.h).
int prune(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(arguments, {"--key", "--dir", "--keep"});
  const std::string& keyFile = required(flags, "--key");
  const std::string pem = solvane::publisher::readWholeFile(pathFromUtf8(keyFile));
  if (pem.empty()) throw PublishError("cannot read " + keyFile);
  const std::string& keepText = required(flags, "--keep");
  const int keep = solvane::parseIntOrZero(keepText);
  if (keep < 1 || std::to_string(keep) != keepText) {
    throw UsageError("--keep takes a count of 1 or more");
  }
  const auto removed = solvane::publisher::pruneVersions(pathFromUtf8(required(flags, "--dir")),
                                                         pem, static_cast<std::size_t>(keep));
  for (const std::string& name : removed) std::cout << "removed version folder " << name << "\n";
  std::cout << removed.size() << " version folder(s) removed\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all = solvane::platform::programArguments(argc, argv);
  if (all.empty()) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  const std::string command = all.front();
  const std::vector<std::string> arguments(all.begin() + 1, all.end());
  try {
    if (command == "keygen") return keygen(arguments);
    if (command == "release") return release(arguments);
    if (command == "verify") return verify(arguments);
    if (command == "upload-plan") return uploadPlan(arguments);
    if (command == "prune") return prune(arguments);
    throw UsageError("unknown command " + command);
  } catch (const UsageError& error) {
    std::cerr << "solvane-publish: " << error.what() << "\n" << kUsage;
    return kExitUsage;
  } catch (const std::exception& error) {
    std::cerr << "solvane-publish: " << error.what() << "\n";
    return kExitFailed;
  }
}
