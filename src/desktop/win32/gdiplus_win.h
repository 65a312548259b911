#pragma once

// GDI+ through mingw-w64's headers, and the one start-up token of the process.

#include <windows.h>

#include <objidl.h>
// objidl.h before gdiplus.h: the wrappers use IStream.
#include <gdiplus.h>

namespace solvane::desktop {

// GDI+ from start-up to shut-down; one per process. Started with the default
// input (version 1, no debug callback, background thread and external codecs
// not suppressed); its result is not tested.
class GdiplusSession {
 public:
  GdiplusSession() {
    const Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  ~GdiplusSession() { shutDown(); }
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

  void shutDown() {
    if (token_ == 0) return;
    Gdiplus::GdiplusShutdown(token_);
    token_ = 0;
  }

 private:
  ULONG_PTR token_ = 0;
};

}  // namespace solvane::desktop
