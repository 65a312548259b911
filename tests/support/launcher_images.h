#pragma once

// Smallest files the publisher's tool takes for launcher executables: the
// headers it checks, then a key set record as the build writes one, then
// `content` (which tells one launcher from another in a test).

#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::test {

namespace launcher_image_detail {

inline void put(std::string& image, std::size_t offset, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) image[offset + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace launcher_image_detail

// A PE32+ program for AMD64 ("MZ", e_lfanew 0x40, machine 0x8664, an
// executable image, optional header magic 0x20B). `characteristics` and
// `machine` let a test make a library or another processor's program.
inline std::string windowsLauncherImage(std::string_view keyRecord, std::string_view content,
                                        std::uint16_t machine = 0x8664,
                                        std::uint16_t characteristics = 0x0022) {
  using launcher_image_detail::put;
  std::string image(0x100, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  put(image, 0x3C, 0x40, 4);
  image.replace(0x40, 4, std::string_view("PE\0\0", 4));
  put(image, 0x44, machine, 2);
  put(image, 0x56, characteristics, 2);
  put(image, 0x58, 0x20B, 2);
  return image + std::string(keyRecord) + std::string(content);
}

// A 64-bit x86-64 ELF executable (type ET_EXEC).
inline std::string linuxLauncherImage(std::string_view keyRecord, std::string_view content) {
  using launcher_image_detail::put;
  std::string image(0x40, '\0');
  image.replace(0, 4,
                "\x7f"
                "ELF");
  image[4] = 2;  // 64-bit
  image[5] = 1;  // little-endian
  image[6] = 1;
  put(image, 16, 2, 2);
  put(image, 18, 62, 2);
  return image + std::string(keyRecord) + std::string(content);
}

}  // namespace solvane::test
