// The exit statuses of nrvqa, as --help, the manual page and docs/usage.md list them.
#pragma once

namespace nrvqa::exitStatus {

inline constexpr int success = 0;
inline constexpr int alarm = 1;          // --fail-on: an event at or above the level asked to fail on
inline constexpr int usage = 2;          // unknown option, missing or bad value; nothing written
inline constexpr int nothingToAnalyse = 3;  // the input opened but no frame could be analysed, or it cannot be used
inline constexpr int outputFailed = 4;   // an output could not be created, written or closed
inline constexpr int interrupted = 130;  // SIGINT; SIGTERM gives 128 + 15
inline constexpr int brokenPipe = 141;   // standard output closed by its reader
inline constexpr int failed = 255;       // too few arguments, an input that cannot be opened, a read error, no memory

}  // namespace nrvqa::exitStatus
