#pragma once

// The ids of the resources the program carries: the one table. The renderers,
// the window and the title lookup name them from here, and the build reads the
// numbers from this file for the Windows resource script and the Linux
// resource table (src/resources/CMakeLists.txt), so each stays one
// `inline constexpr int kResource<Name> = <id>;` line.

namespace solvane::platform {

inline constexpr int kResourceTitle = 101;       // string: the window title
inline constexpr int kResourceBackground = 201;  // PNG
inline constexpr int kResourceLogo = 202;        // PNG, carried but not drawn
inline constexpr int kResourceShade = 203;       // PNG
inline constexpr int kResourceBarFill = 204;     // PNG
inline constexpr int kResourceBarTrack = 205;    // PNG
inline constexpr int kResourceFont = 216;        // raw data: the TrueType font
inline constexpr int kResourceIcon = 301;        // icon

}  // namespace solvane::platform
