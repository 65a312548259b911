#pragma once

// Checks a published server folder the way the launcher will read it. Any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace solvane::publisher {

struct ReleaseCheck {
  std::vector<std::string> problems;  // empty when the release is sound
  std::int32_t gameVersion = 0;
  std::int32_t stagedVersion = 0;  // 0 when none is staged
  std::size_t fileCount = 0;       // of both releases
};

// Opens and verifies latest.txt and the checksum list of its version with the
// public key, checks the launcher's digest and size when one is published, and
// every archive's size and SHA-256, and the size and CRC-32 of its unpacked
// content; and, when latest.txt names a chunk index, that index and every
// chunk it lists in the store (size, and SHA-256 of the unpacked chunk).
// The staged release, when the patch info names one, is checked the same
// way. `channel` names the patch folder (empty: the default one). Reads
// every archive once; memory does not grow with file sizes.
ReleaseCheck checkRelease(const std::filesystem::path& serverFolder,
                          const std::string& publicKeyPem, const std::string& channel = {});

}  // namespace solvane::publisher
