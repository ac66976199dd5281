#pragma once
// Passwords and host names are settings of secrets.ini beside the programs,
// with the product's values as defaults. Never logged, never shown.
#include <string>

namespace common {

std::string DatabasePassword(const std::string& appFolder);

}  // namespace common
