/*
 * Inspects a launcher binary as plain bytes, without running it: whether it is an x86-64 program
 * for the named platform, and which key fingerprints are embedded in it. The format checks read
 * header fields through one bounds-checked reader and return a description of the problem, or
 * nothing when the image passes. The fingerprint search is independent of them and scans the whole
 * image for records behind a known prefix.
 */
#include "launcher_image.h"

#include <cstdint>

#include "net/signed_document.h"

namespace solvane::publisher {

namespace {

constexpr std::size_t kFingerprintDigits = 64;

// Little-endian number of `size` bytes at `offset`; nothing past the end.
std::optional<std::uint64_t> readNumber(std::string_view image, std::uint64_t offset,
                                        std::size_t size) {
  // Testing the offset first keeps the subtraction from wrapping. In a 100-byte image, 4 bytes at
  // offset 98 give nothing, since only 2 remain.
  if (offset > image.size() || image.size() - offset < size) return std::nullopt;
  std::uint64_t value = 0;
  // Starts at the highest byte: the bytes 64 86 become 0x86 and then 0x8664.
  for (std::size_t i = size; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(image[static_cast<std::size_t>(offset) + i]);
  }
  return value;
}

std::optional<std::string> windowsProblem(std::string_view image) {
  constexpr std::uint64_t kMachineAmd64 = 0x8664;
  constexpr std::uint64_t kOptionalMagicPe32Plus = 0x20B;
  constexpr std::uint64_t kExecutableImage = 0x0002;
  constexpr std::uint64_t kDll = 0x2000;
  if (!image.starts_with("MZ")) return "not a Windows executable (no MZ header)";
  const auto header = readNumber(image, 0x3C, 4);
  // A successful read at 0x3C proves the image has at least 64 bytes, so subtracting 4 cannot
  // wrap. The signature's length is given explicitly because it contains null bytes.
  if (!header || *header > image.size() - 4 ||
      image.substr(static_cast<std::size_t>(*header), 4) != std::string_view("PE\0\0", 4)) {
    return "not a Windows executable (no PE header)";
  }
  // Offsets count from the PE signature: 4 bytes of signature, then the 20-byte COFF header with
  // the machine first and the characteristics last, then the optional header's magic at 24.
  const auto machine = readNumber(image, *header + 4, 2);
  const auto characteristics = readNumber(image, *header + 22, 2);
  const auto magic = readNumber(image, *header + 24, 2);
  if (!machine || !characteristics || !magic) return "a cut-off Windows executable";
  if (*machine != kMachineAmd64 || *magic != kOptionalMagicPe32Plus) {
    return "not a 64-bit Windows executable for x86-64 (PE32+, AMD64)";
  }
  // For example, 0x0022 passes, while 0x2022 has the DLL bit and is refused.
  if ((*characteristics & kExecutableImage) == 0 || (*characteristics & kDll) != 0) {
    return "a Windows library, not a program";
  }
  return std::nullopt;
}

// An ELF program: ET_EXEC, or ET_DYN with a program interpreter (a
// position-independent executable; a shared library has none).
std::optional<std::string> linuxProblem(std::string_view image) {
  constexpr std::uint64_t kExec = 2;
  constexpr std::uint64_t kDyn = 3;
  constexpr std::uint64_t kMachineX86_64 = 62;
  constexpr std::uint64_t kInterpreter = 3;
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  if (!image.starts_with("\x7f"
                         "ELF"))
    return "not an ELF executable";
  // The 64 bytes are the full ELF64 header, so the header fields read below are present and can be
  // dereferenced. Byte 4 is the class (2 for 64-bit), byte 5 the byte order (1 for little-endian).
  if (image.size() < 64 || image[4] != 2 || image[5] != 1) {
    return "not a 64-bit little-endian ELF executable";
  }
  const auto type = readNumber(image, 16, 2);
  const auto machine = readNumber(image, 18, 2);
  if (*machine != kMachineX86_64) return "an ELF file for another processor than x86-64";
  if (*type == kExec) return std::nullopt;
  if (*type != kDyn) return "an ELF file that is no executable";
  const auto tableOffset = readNumber(image, 32, 8);
  const auto entrySize = readNumber(image, 54, 2);
  const auto entries = readNumber(image, 56, 2);
  // An entry's type is its first 4 bytes, hence the minimum entry size. An entry past the end of
  // the image reads as nothing and does not match.
  for (std::uint64_t i = 0; entrySize && *entrySize >= 4 && i < *entries; ++i) {
    if (readNumber(image, *tableOffset + i * *entrySize, 4) == kInterpreter) return std::nullopt;
  }
  return "an ELF shared library, not a program";
}

bool isLowerHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The fingerprints of one record starting right after the prefix; empty if
// the bytes there are not a record.
std::vector<std::string> recordAt(std::string_view rest) {
  std::vector<std::string> fingerprints;
  // Strictly more than 64 characters are needed, because the separator after the digits is read
  // too. Two fingerprints joined by a comma and closed by a semicolon give both; if the semicolon
  // never comes, the ones already collected are dropped.
  while (rest.size() > kFingerprintDigits && isLowerHex(rest.substr(0, kFingerprintDigits))) {
    fingerprints.emplace_back(rest.substr(0, kFingerprintDigits));
    const char next = rest[kFingerprintDigits];
    rest.remove_prefix(kFingerprintDigits + 1);
    if (next == ';') return fingerprints;
    if (next != ',') break;
  }
  return {};
}

}  // namespace

std::optional<LauncherPlatform> parseLauncherPlatform(std::string_view text) {
  if (text == "windows") return LauncherPlatform::Windows;
  if (text == "linux") return LauncherPlatform::Linux;
  return std::nullopt;
}

// Nothing returned means the image passed; otherwise the text completes a message about the file.
std::optional<std::string> executableProblem(std::string_view image, LauncherPlatform platform) {
  return platform == LauncherPlatform::Windows ? windowsProblem(image) : linuxProblem(image);
}

std::vector<std::string> carriedKeyFingerprints(std::string_view image) {
  std::vector<std::string> fingerprints;
  // The search moves on by one byte, so a prefix with no valid record behind it is passed over and
  // later ones are still found. Fingerprints keep the image's order, and repeated ones stay.
  for (std::size_t at = image.find(kKeySetRecordPrefix); at != std::string_view::npos;
       at = image.find(kKeySetRecordPrefix, at + 1)) {
    for (std::string& fingerprint : recordAt(image.substr(at + kKeySetRecordPrefix.size()))) {
      fingerprints.push_back(std::move(fingerprint));
    }
  }
  return fingerprints;
}

}  // namespace solvane::publisher
