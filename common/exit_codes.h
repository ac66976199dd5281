#pragma once

namespace common {

// Exit codes of both programs, as the README lists them.
inline constexpr int kExitSuccess = 0;       // done; a scan found nothing
inline constexpr int kExitFailed = 1;        // the run failed or could not start
inline constexpr int kExitJobRefused = 2;    // a second start's command line was not carried out
inline constexpr int kExitMalwareFound = 3;  // a scan found malware

}  // namespace common
