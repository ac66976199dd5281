#pragma once
// The readers under fuzzing take file paths: each input is written to a file
// in a private temporary folder of this process, which is also the platform
// layers' sandbox (registry hives, runtime dir), removed when the process ends.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

const std::string& WorkFolder();
// Writes the bytes to WorkFolder()/name (replacing it) and returns the path.
std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);
std::string WriteInput(const std::string& name, const std::string& bytes);
// Ends the process with a message: a broken property of the code under test.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzzing
