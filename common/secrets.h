#pragma once
// Passwords and host names are settings of secrets.ini beside the programs,
// with the product's values as defaults. Never logged, never shown.
#include <string>

namespace common {

std::string DatabasePassword(const std::string& appFolder);
std::string QuarantinePassword(const std::string& appFolder);
std::string UpdatePassword(const std::string& appFolder);

// The update server's host, optionally with ":port".
std::string UpdateServerHost(const std::string& appFolder);
// Whether a real update server is named: the reserved "example" names, the
// product's default until a server exists, name none. Any case, any port.
bool UpdateServerConfigured(const std::string& appFolder);
// The maker's web site host.
std::string WebsiteHost(const std::string& appFolder);
// An extra PEM CA bundle trusted besides the system's, by the downloads and
// the Home page alike; a relative name is taken in the application folder.
// Empty when none.
std::string ExtraCaFile(const std::string& appFolder);

}  // namespace common
