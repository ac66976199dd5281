/*
 * Keeps one temporary folder per process for fuzz inputs: the first WorkFolder call creates it and
 * exports it as the platform sandbox variable, WriteInput places each input under it, and the
 * folder is removed with its contents at exit. Fail reports a broken property and aborts.
 */
#include "tests/fuzz/input_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/sandbox.h"

namespace fuzzing {
namespace {

namespace fs = std::filesystem;

// Made on first use, removed with everything in it when the process ends.
struct Folder {
    std::string path;
    Folder() {
        std::error_code ec;
        // /dev/shm when it is a folder, otherwise the system temporary folder.
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = (base / "norvask-fuzz-XXXXXX").string();
        if (!mkdtemp(path.data())) Fail("cannot create the work folder");
        setenv(platform::kSandboxVariable, path.c_str(), 1);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

const std::string& WorkFolder() {
    static const Folder folder;
    return folder.path;
}

std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = WorkFolder() + "/" + name;
    std::error_code ec;
    // Makes any subfolders the name asks for, such as registry/; an error here shows up in the
    // flush check.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) Fail("cannot write the input file");
    return path;
}

std::string WriteInput(const std::string& name, const std::string& bytes) {
    return WriteInput(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    // abort runs no static destructors, so the work folder with the failing input stays on disk.
    std::abort();
}

}  // namespace fuzzing
