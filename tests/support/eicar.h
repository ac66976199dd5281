#pragma once
// The 68-byte standard anti-malware test file: harmless, and listed in the
// shipped signatures.
#include <string>

namespace testing_support {

inline const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

}  // namespace testing_support
