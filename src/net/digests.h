#pragma once

// File digests and gzip unpacking. Each streams in 65536-byte pieces, so memory
// does not grow with the file size.

#include <cstdint>
#include <cstdio>
#include <string>

namespace solvane {

// 64 lowercase hex digits; empty if the file cannot be opened.
std::string sha256FileHex(const std::wstring& path);
// CRC-32 (ISO-HDLC) of the rest of an open file: 8 uppercase hex digits.
std::string crc32FileHex(std::FILE* file);
// True only when `destination` holds the complete unpacked content. Input that
// is not gzip is copied as it is; a truncated or corrupt archive gives false.
bool gunzipFile(const std::wstring& source, const std::wstring& destination);

}  // namespace solvane
