#pragma once

// A file created for a download and held open until it replaces another
// file: what was written, checked and flushed through this one handle is what
// takes the other file's name. On Windows nobody else may open it for
// writing, rename or remove it while it is held (no write or delete
// sharing); on Linux it is created for the process's own user only (mode
// 0600), and the swap makes sure the name it moved is still this file.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"

namespace solvane::platform {

class HeldFile {
 public:
  // Creates `path`, which must not exist (a link there counts as existing
  // and is never followed). Empty on failure, the system's error kept.
  static std::optional<HeldFile> create(const std::wstring& path);
  ~HeldFile();
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) = delete;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  const std::wstring& path() const { return path_; }
  // A stream over the file from its start ("wb" to write, "rb" to read),
  // which the caller closes; the file stays held. Null on failure.
  FilePtr stream(const char* mode);
  // The file's data on the disk.
  bool flush();
  // Gives the file the access rights of `model` (as copyAccessRights).
  bool copyAccessRightsFrom(const std::wstring& model);
  // Puts the held file in place of `current` and keeps the old file under
  // `backup` (as replaceKeepingBackup does), moving it through the handle
  // where the system allows it, then makes the folder's new entries
  // durable. The file is no longer held afterwards, whatever the outcome;
  // on failure `current` is the old file again.
  bool replaceKeepingBackup(const std::wstring& current, const std::wstring& backup) &&;

 private:
  HeldFile(std::wstring path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void close();

  std::wstring path_;
  std::intptr_t handle_;  // the system's handle or descriptor
};

}  // namespace solvane::platform
