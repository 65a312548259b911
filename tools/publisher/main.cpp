// solvane-publish: makes the publisher's key pair, builds sealed releases into
// a server folder and checks them.

#include <array>
#include <cstdio>
#include <ctime>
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

// The exit status when the work itself fails, and when verify finds problems in a release.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Printed when there are no arguments and after each UsageError. The accepted options are the sets
// handed to parseFlags, not this text, so a new option has to be added in both places.
constexpr const char* kUsage =
    "usage:\n"
    "  solvane-publish keygen <private.pem> <public.pem> [--passphrase-file <file>]\n"
    "  solvane-publish release --game <folder> --version <1.0.2|packed> --key <private.pem>\n"
    "                          --out <server folder> [--rollout-percent <0-99>]\n"
    "                          [--launcher <exe> --launcher-version <1.16|116>\n"
    "                           [--platform windows|linux]\n"
    "                           [--signing-cert <cert.pem> [--signing-ca <ca.pem>]]]\n"
    "  solvane-publish stage --percent <0-100> --key <private.pem> --out <server folder>\n"
    "  solvane-publish promote --from <channel> --key <private.pem> --out <server folder>\n"
    "                          [--rollout-percent <0-99>]\n"
    "  solvane-publish rollback-to <old version> --key <private.pem> --out <server folder>\n"
    "                          [--version <new version>]\n"
    "  solvane-publish refresh --key <private.pem> --out <server folder>\n"
    "  solvane-publish verify --key <public.pem> --dir <server folder>\n"
    "  solvane-publish upload-plan --dir <server folder> [--version <packed>]\n"
    "  solvane-publish prune --key <public.pem> --dir <server folder> --keep <count>\n"
    "release, stage, promote, rollback-to and refresh also take [--valid-days <days, default 7>]\n"
    "[--serial <number>] [--previous-key <old public.pem>]; every command but keygen takes\n"
    "[--channel <name>] for the channel's patch folder (promote: the one promoted to).\n";

// Thrown for mistakes in the command line itself. Its own type lets main answer them with the
// usage text and kExitUsage, while other failures print their message alone and end in
// kExitFailed.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Flags = std::map<std::string, std::string>;

// "--name value" pairs; every name must be known and given once.
Flags parseFlags(const std::vector<std::string>& arguments, const std::set<std::string>& known) {
  // Each round takes a name and, through the second ++i, its value. With --key a.pem --out, the
  // first round stores a.pem under --key and the second finds nothing after --out and throws. A
  // value is taken as it stands, even when it starts with dashes.
  Flags flags;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (!known.contains(name)) throw UsageError("unknown option " + name);
    if (++i >= arguments.size()) throw UsageError(name + " needs a value");
    // emplace leaves an existing entry alone and returns false, so a repeated option is an error
    // rather than one value quietly winning.
    if (!flags.emplace(name, arguments[i]).second) throw UsageError(name + " given twice");
  }
  return flags;
}

// Returns a reference into `flags`, so the map has to outlive it; commands that hold on to the
// result keep their map in a local variable.
const std::string& required(const Flags& flags, const std::string& name) {
  const auto found = flags.find(name);
  if (found == flags.end()) throw UsageError("missing " + name);
  return found->second;
}

// The private key is encrypted under the passphrase of --passphrase-file, or
// of SOLVANE_KEY_PASSPHRASE_FILE / SOLVANE_KEY_PASSPHRASE, which every command
// that reads the key takes too.
int keygen(const std::vector<std::string>& arguments) {
  // The two file names must come first, since parseFlags accepts nothing but option names with
  // their values and is given only what follows them.
  if (arguments.size() < 2) throw UsageError("keygen takes two file names");
  const Flags flags = parseFlags({arguments.begin() + 2, arguments.end()}, {"--passphrase-file"});
  // The command line wins: the environment is asked only when --passphrase-file is absent. An
  // empty passphrase is passed on and makes the message below say (private) without the word
  // encrypted.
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

// The options termsOf reads. Because parseFlags refuses unknown names, an option added to termsOf
// stays unusable until it is listed here too.
const std::set<std::string> kTermFlags = {"--key",    "--out",          "--valid-days",
                                          "--serial", "--previous-key", "--channel"};

std::set<std::string> withTerms(std::set<std::string> names) {
  names.insert(kTermFlags.begin(), kTermFlags.end());
  return names;
}

// A decimal number without sign.
std::optional<std::int64_t> plainNumber(const std::string& text) {
  // At 18 digits every number still fits: 999999999999999999 is below the 64-bit maximum of
  // 9223372036854775807, so stoll cannot throw. Signs, spaces and empty text give nothing; leading
  // zeros pass, 007 being 7.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

// Options that are not given keep the defaults of PublicationTerms. Only the form of the numbers
// is checked here; startPublication refuses valid days outside 1 to 3650, and nextSerial a serial
// that is not above the published one.
solvane::publisher::PublicationTerms termsOf(const Flags& flags) {
  solvane::publisher::PublicationTerms terms;
  terms.privateKey = pathFromUtf8(required(flags, "--key"));
  terms.serverFolder = pathFromUtf8(required(flags, "--out"));
  if (flags.contains("--channel")) terms.channel = flags.at("--channel");
  if (flags.contains("--previous-key")) {
    terms.previousKeys.push_back(pathFromUtf8(flags.at("--previous-key")));
  }
  if (flags.contains("--serial")) {
    // A malformed number leaves terms.serial empty, which is also how the automatic serial is
    // asked for. Without the check below, a typing mistake would select a serial the user did not
    // choose.
    terms.serial = plainNumber(flags.at("--serial"));
    if (!terms.serial) throw UsageError("--serial takes a decimal number");
  }
  if (flags.contains("--valid-days")) {
    const auto days = plainNumber(flags.at("--valid-days"));
    if (!days) throw UsageError("--valid-days takes a number of days");
    terms.validDays = *days;
  }
  return terms;
}

// An empty name stands for the default patch folder, as it does in PublicationTerms.
std::string channelOf(const Flags& flags) {
  return flags.contains("--channel") ? flags.at("--channel") : std::string();
}

// A minus sign already fails in plainNumber, so testing the upper end is enough: 0 and 100 pass,
// 101 and -5 are refused. The cast cannot lose anything after that.
std::int32_t percentOf(const Flags& flags, const std::string& name) {
  const auto percent = plainNumber(flags.at(name));
  if (!percent || *percent > 100) throw UsageError(name + " takes a percentage");
  return static_cast<std::int32_t>(*percent);
}

// Keeps a missing option apart from a share of 0: nothing means no staging was asked for, while 0
// is a set value and makes release report the version as staged for 0%.
std::optional<std::int32_t> rolloutPercentOf(const Flags& flags) {
  if (!flags.contains("--rollout-percent")) return std::nullopt;
  return percentOf(flags, "--rollout-percent");
}

// A bad version is a PublishError and not a UsageError, so main does not answer it with the usage
// text.
std::int32_t gameVersionOf(const std::string& text) {
  const auto version = solvane::parseGameVersion(text);
  if (!version) throw PublishError("not a game version: " + text);
  return *version;
}

// gmtime yields UTC, which the label in the format relies on. The text takes 20 characters for a
// four-digit year plus the final zero, within the buffer's 32; 86400 gives 1970-01-02 00:00 UTC.
std::string expiryText(std::int64_t expires) {
  const std::time_t time = static_cast<std::time_t>(expires);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M UTC", std::gmtime(&time));
  return text.data();
}

int release(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(
      arguments, withTerms({"--game", "--version", "--launcher", "--launcher-version", "--platform",
                            "--signing-cert", "--signing-ca", "--rollout-percent"}));
  solvane::publisher::ReleaseOptions options;
  options.gameFolder = pathFromUtf8(required(flags, "--game"));
  options.terms = termsOf(flags);
  options.rolloutPercent = rolloutPercentOf(flags);
  options.gameVersion = gameVersionOf(required(flags, "--version"));
  // The inequality is an exclusive or: it throws when just one of the two is given. After it,
  // --launcher-version can be read below without a check of its own.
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
  if (flags.contains("--platform")) {
    // Relies on the block above having set options.launcher, so the two must keep this order.
    // Without --platform the default in ReleaseOptions stays.
    if (!options.launcher) throw UsageError("--platform goes with --launcher");
    const auto platform = solvane::publisher::parseLauncherPlatform(flags.at("--platform"));
    if (!platform) throw UsageError("--platform is windows or linux");
    options.launcherPlatform = *platform;
  }
  if (flags.contains("--signing-ca") && !flags.contains("--signing-cert")) {
    throw UsageError("--signing-ca goes with --signing-cert");
  }
  if (flags.contains("--signing-cert")) {
    options.launcherSigner = solvane::publisher::AuthenticodeSigner{
        pathFromUtf8(flags.at("--signing-cert")),
        flags.contains("--signing-ca") ? pathFromUtf8(flags.at("--signing-ca")) : fs::path()};
  }
  // The checks above all run before this call, so a mistake they find ends the command with
  // nothing published.
  const auto summary = solvane::publisher::publishRelease(options);
  std::cout << "published " << summary.fileCount << " files as version " << options.gameVersion
            << " in " << utf8Of(summary.versionFolder);
  if (options.rolloutPercent) {
    std::cout << ", staged for " << *options.rolloutPercent << "% of the players";
  }
  std::cout << "\n";
  for (const auto& download : summary.downloads) {
    std::cout << "from version " << download.fromVersion << ": ";
    // Tests whether a count is set, not whether it is above zero: unset means there is no chunk
    // index to count with.
    if (download.chunkBytes) {
      std::cout << *download.chunkBytes << " bytes through chunks, ";
    } else {
      std::cout << "no chunk index, ";
    }
    std::cout << download.wholeFileBytes << " bytes as whole files\n";
  }
  return 0;
}

// The old version is read before the options, so it has to come first. --version is the number the
// old files are published under this time; when it is left out, publishRollback gets an unset
// value.
int rollbackTo(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw UsageError("rollback-to needs the old version");
  const std::int32_t oldVersion = gameVersionOf(arguments.front());
  const Flags flags =
      parseFlags({arguments.begin() + 1, arguments.end()}, withTerms({"--version"}));
  std::optional<std::int32_t> newVersion;
  if (flags.contains("--version")) newVersion = gameVersionOf(flags.at("--version"));
  const auto summary = solvane::publisher::publishRollback(oldVersion, newVersion, termsOf(flags));
  std::cout << "published the " << summary.fileCount << " files of version " << oldVersion
            << " again in " << utf8Of(summary.versionFolder) << "\n";
  return 0;
}

int refresh(const std::vector<std::string>& arguments) {
  const auto fields =
      solvane::publisher::refreshPatchInfo(termsOf(parseFlags(arguments, kTermFlags)));
  std::cout << "patch info of version " << fields.gameVersion << " signed again: serial "
            << fields.serial << ", valid until " << expiryText(fields.expires) << "\n";
  return 0;
}

// The share of the staged release: 100 makes it everyone's.
int stage(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(arguments, withTerms({"--percent"}));
  const auto fields =
      solvane::publisher::setRolloutShare(percentOf(flags, "--percent"), termsOf(flags));
  // The message follows the returned fields, not the percentage typed. With a staged release two
  // versions are on offer; without one, gameVersion goes to everybody.
  if (fields.staged) {
    std::cout << "version " << fields.staged->gameVersion << " staged for "
              << fields.staged->percent << "% of the players, version " << fields.gameVersion
              << " for the others";
  } else {
    std::cout << "version " << fields.gameVersion << " released to every player";
  }
  std::cout << ": serial " << fields.serial << "\n";
  return 0;
}

// A channel's release published to the default folder (or --channel's).
int promote(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(arguments, withTerms({"--from", "--rollout-percent"}));
  const std::string& from = required(flags, "--from");
  const auto summary =
      solvane::publisher::promoteRelease(from, rolloutPercentOf(flags), termsOf(flags));
  std::cout << "promoted the " << summary.fileCount << " files of channel " << from << " to "
            << utf8Of(summary.versionFolder) << "\n";
  return 0;
}

// Needs only the public key, so a folder can be checked where the private key is not kept.
// Problems go to standard error with their count after them; the summary on standard output
// appears only when there are none.
int verify(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(arguments, {"--key", "--dir", "--channel"});
  const std::string& keyFile = required(flags, "--key");
  const std::string pem = solvane::publisher::readWholeFile(pathFromUtf8(keyFile));
  if (pem.empty()) throw PublishError("cannot read " + keyFile);
  const auto check = solvane::publisher::checkRelease(pathFromUtf8(required(flags, "--dir")), pem,
                                                      channelOf(flags));
  for (const std::string& problem : check.problems) std::cerr << problem << "\n";
  if (!check.problems.empty()) {
    std::cerr << check.problems.size() << " problem(s) found\n";
    return kExitFailed;
  }
  std::cout << "version " << check.gameVersion;
  // A stagedVersion of 0 means that no release is staged.
  if (check.stagedVersion) std::cout << " and staged version " << check.stagedVersion;
  std::cout << ": " << check.fileCount << " files verified\n";
  return 0;
}

// Prints the order and the Cache-Control headers for uploading the folder
// to a CDN's origin or an object store (upload_plan.h).
int uploadPlan(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(arguments, {"--dir", "--version", "--channel"});
  std::optional<std::string> version;
  if (flags.contains("--version")) version = flags.at("--version");
  std::cout << solvane::publisher::uploadPlanText(solvane::publisher::uploadPlan(
      pathFromUtf8(required(flags, "--dir")), version, channelOf(flags)));
  return 0;
}

// Removes all but the newest version folders and the published one (prune.h).
int prune(const std::vector<std::string>& arguments) {
  const Flags flags = parseFlags(arguments, {"--key", "--dir", "--keep", "--channel"});
  const std::string& keyFile = required(flags, "--key");
  const std::string pem = solvane::publisher::readWholeFile(pathFromUtf8(keyFile));
  if (pem.empty()) throw PublishError("cannot read " + keyFile);
  const std::string& keepText = required(flags, "--keep");
  const int keep = solvane::parseIntOrZero(keepText);
  // Turning the number back into text refuses other spellings: 03 is read as 3, which is not the
  // text given. The lower bound also keeps the cast to size_t below from turning a negative count
  // into a huge one.
  if (keep < 1 || std::to_string(keep) != keepText) {
    throw UsageError("--keep takes a count of 1 or more");
  }
  const auto removed =
      solvane::publisher::pruneVersions(pathFromUtf8(required(flags, "--dir")), pem,
                                        static_cast<std::size_t>(keep), channelOf(flags));
  for (const std::string& name : removed) std::cout << "removed version folder " << name << "\n";
  std::cout << removed.size() << " version folder(s) removed\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all = solvane::platform::programArguments(argc, argv);
  // The first entry of the list is the command, not the program's name. This test also makes
  // front() and begin() + 1 below valid.
  if (all.empty()) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  const std::string command = all.front();
  const std::vector<std::string> arguments(all.begin() + 1, all.end());
  try {
    if (command == "keygen") return keygen(arguments);
    if (command == "release") return release(arguments);
    if (command == "stage") return stage(arguments);
    if (command == "promote") return promote(arguments);
    if (command == "rollback-to") return rollbackTo(arguments);
    if (command == "refresh") return refresh(arguments);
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
