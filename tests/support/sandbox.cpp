/*
 * Makes a unique folder under the system temp directory and points the platform's sandbox variable
 * at it for the test's lifetime. The destructor restores the variable and removes the tree. The
 * helpers build folders and files under the root, and readFile gives an empty string for a file it
 * cannot read.
 */
#include "tests/support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/file_util.h"
#include "platform/sandbox.h"
#include "platform/special_folders.h"

namespace testing_support {

Sandbox::Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvask-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a sandbox folder");
    root_ = pattern;
    // The earlier value is kept so the destructor can put it back, or unset the variable when
    // there was none.
    if (const char* old = std::getenv(platform::kSandboxVariable)) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv(platform::kSandboxVariable, root_.c_str(), 1);
    std::filesystem::create_directory(root_ / "home");  // a user's home exists
}

Sandbox::~Sandbox() {
    if (hadPrevious_)
        setenv(platform::kSandboxVariable, previous_.c_str(), 1);
    else
        unsetenv(platform::kSandboxVariable);
    // Errors go to ec instead of being thrown because a destructor must not throw; a failing step
    // only ends the loop early.
    std::error_code ec;
    // Make read-only folders removable before the removal.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked folders are skipped so that modes outside the sandbox stay unchanged.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path Sandbox::dir(const std::string& name) const {
    auto path = root_ / name;
    std::filesystem::create_directories(path);
    return path;
}

std::string Sandbox::dirString(const std::string& name) const { return dir(name).string() + "/"; }

std::filesystem::path Sandbox::writeFile(const std::string& relative, const std::string& content) const {
    auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

void Sandbox::takeRuntimeFolderNames() const {
    // Each name gets a one-byte file; a relative name lands in the current working directory.
    for (const auto& name : platform::runtimeFolderNames()) std::ofstream(name).put('\n');
}

std::filesystem::path testDataDir() { return NORVASK_TEST_DATA_DIR; }
std::filesystem::path appBuildDir() { return NORVASK_APP_BUILD_DIR; }

std::string readFile(const std::filesystem::path& path) {
    return platform::files::readAll(path.string()).value_or(std::string());
}

}  // namespace testing_support
