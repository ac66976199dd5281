#pragma once
// The time words of the loaded language (texts 99 to 106), used to write an
// elapsed time.
#include <string>

namespace scanner {

struct TimeWords {
    std::string day, days, hour, hours, minute, minutes, second, seconds;
};

}  // namespace scanner
