#pragma once
// A temporary folder for one test, set as the platform layers' sandbox root,
// with the user's home folder in it, removed with everything in it at the
// end of the test.
#include <filesystem>
#include <string>

namespace testing_support {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // root/name, created as a folder; the string form ends with "/" when asked.
    std::filesystem::path dir(const std::string& name) const;
    std::string dirString(const std::string& name) const;  // ends with "/"
    // Writes a file (creating its folders) and returns its path.
    std::filesystem::path writeFile(const std::string& relative, const std::string& content) const;
    // Takes every name of the user's runtime folder with a file, so that no
    // lock can be had.
    void takeRuntimeFolderNames() const;

private:
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

std::filesystem::path testDataDir();      // tests/data in the source tree
std::filesystem::path appBuildDir();      // build/app with the shipped data
std::string readFile(const std::filesystem::path& path);

}  // namespace testing_support
