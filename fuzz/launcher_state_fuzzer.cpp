// launcher.ini as the launcher finds it in the game folder: any bytes. Reading
// must not fail, versions written into that text must read back, a channel
// read is a channel name, and the rollout number is kept within its range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/launcher_state.h"
#include "platform/text_conversion.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = solvane::fuzz::scratchFolder();
  static const solvane::platform::HeldRoot gameFolder = solvane::fuzz::heldScratchFolder();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  solvane::fuzz::writeWholeFile(folder / "launcher.ini", text);

  (void)solvane::readInstalledVersions(gameFolder);
  if (const auto channel = solvane::readChannelChoice(gameFolder)) {
    if (!solvane::isChannelName(*channel)) std::abort();
  }

  // Values that depend on the input, negative ones included.
  std::uint32_t mix = 2166136261u;
  for (const char c : text) mix = (mix ^ static_cast<unsigned char>(c)) * 16777619u;
  const auto game = static_cast<std::int32_t>(mix);
  const auto launcher = static_cast<std::int32_t>(mix * 2654435761u);
  solvane::writeGameVersion(gameFolder, game);
  solvane::writeLauncherVersion(gameFolder, launcher);
  const solvane::InstalledVersions written = solvane::readInstalledVersions(gameFolder);
  if (written.gameVersion != game || written.launcherVersion != launcher) std::abort();
  const auto number = solvane::keptRolloutNumber(gameFolder);
  if (!number || *number < 0 || *number >= solvane::kRolloutSlots ||
      solvane::keptRolloutNumber(gameFolder) != number) {
    std::abort();
  }
  return 0;
}
