#include "ui/status_log.h"

#include <gtest/gtest.h>

#include "core/update_task.h"
#include "support/test_support.h"

namespace solvane::ui {
namespace {

struct Note {
  UpdateState code;
  std::wstring status;
  std::string cause;
};

TEST(StatusLog, NamesTheCauseOnceBesideEachFailure) {
  const std::string notFound = "HTTP status 404: https://localhost:1/patch/1/files/a.gz";
  const std::string fullDisk = "write: /g/a.gz (error 28: No space left on device)";
  const Note notes[] = {
      // A cause left from earlier work is not a failure's cause.
      {UpdateState::Downloading, L"", "stale"},
      // The UI may see the code before the text.
      {UpdateState::DownloadFailed, L"", notFound},
      {UpdateState::DownloadFailed, L"Some files had download issues.", notFound},
      {UpdateState::DownloadFailed, L"Some files had download issues.", notFound},
      // Repair: the same failure again is named again.
      {UpdateState::Idle, L"Some files had download issues.", ""},
      {UpdateState::DownloadFailed, L"Some files had download issues.", notFound},
      // A different cause under the same code and text is named too.
      {UpdateState::DownloadFailed, L"Some files had download issues.", fullDisk},
      // No cause known: nothing beyond the status line.
      {UpdateState::GameStartFailed, L"Failed to launch Game!", ""},
  };
  test::TempDir folder;
  StatusLog log((folder / "status.log").wstring());
  for (const Note& note : notes) {
    log.noteStatus(static_cast<std::int32_t>(note.code), note.status, note.cause);
  }
  EXPECT_EQ(test::readFile(folder / "status.log"),
            "status\t7\t\n"
            "status\t13\t\n"
            "cause\t" +
                notFound + "\n" +
                "status\t13\tSome files had download issues.\n"
                "status\t0\tSome files had download issues.\n"
                "status\t13\tSome files had download issues.\n"
                "cause\t" +
                notFound + "\n" + "cause\t" + fullDisk + "\n" +
                "status\t16\tFailed to launch Game!\n");
}

TEST(StatusLog, EveryFieldIsEscapedSoThatEachRecordStaysOneLine) {
  test::TempDir folder;
  StatusLog log((folder / "status.log").wstring());
  log.noteEvent("error", "the display \":99\nowned::0:0::/root:/bin/sh\n\" cannot be reached.");
  log.noteStatus(static_cast<std::int32_t>(UpdateState::LocalWriteFailed), L"line\r\nbreak\t",
                 "create file: C:\\game\\a\x01"
                 "b\x7f.pak");
  log.noteEvent("what\n", "");
  EXPECT_EQ(test::readFile(folder / "status.log"),
            "error\tthe display \":99\\nowned::0:0::/root:/bin/sh\\n\" cannot be reached.\n"
            "status\t14\tline\\r\\nbreak\\t\n"
            "cause\tcreate file: C:\\game\\a\\x01b\\x7F.pak\n"
            "what\\n\t\n");
}

}  // namespace
}  // namespace solvane::ui
