#pragma once
// Archives made by Info-ZIP zip for tests.
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// Runs "zip -q [-y] [-P password] archive names..." in the folder; -y stores
// links as links. Throws when zip fails.
void ZipFiles(const std::filesystem::path& folder, const std::vector<std::string>& names,
              const std::filesystem::path& archive, const std::string& password, bool storeLinks = false);

// Renames a member in place (local and central headers) to a name of the
// same length, for names that zip would not store.
void RenameMember(const std::filesystem::path& archive, const std::string& from, const std::string& to);

}  // namespace testing_support
