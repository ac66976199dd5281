#pragma once
// Shared pieces of the scan engine's tests: a recording sink, fixture
// databases in a sandbox, a hand-made PE file and running `zip`.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/malware_db.h"
#include "common/md5.h"
#include "common/whitelist.h"
#include "platform/processes.h"
#include "scanner/core/scan_options.h"
#include "scanner/core/scan_sink.h"
#include "tests/common/pe_builder.h"
#include "tests/support/sandbox.h"

namespace engine_test {

// Every call as one text line, in call order; safe from any thread. An
// optional hook sees each line as it is recorded (on the caller's thread).
class RecordingSink : public scanner::ScanSink {
public:
    std::function<void(const std::string& line)> hook;

    void addReportItem(const std::string& object, const std::string& verdict, const std::string& md5Hex) override {
        {
            const std::lock_guard lock(mutex_);
            digests_.push_back(md5Hex);
        }
        record("row " + object + " | " + verdict);
    }
    void addLogLine(const std::string& category, const std::string& text) override {
        record("log " + category + " | " + text);
    }
    void setCurrentObject(const std::string& text) override { record("object " + text); }
    void setCounts(std::int32_t scanned, std::int32_t found) override {
        record("counts " + std::to_string(scanned) + " " + std::to_string(found));
    }
    void setElapsedText(const std::string& text) override { record("elapsed " + text); }
    void setFileProgress(int percent) override { progress("file", percent); }
    void setArchiveProgress(int percent) override { progress("archive", percent); }
    void disableElapsedTimer() override { record("elapsed off"); }

    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    // The object digest of each row, in row order.
    std::vector<std::string> digests() const {
        const std::lock_guard lock(mutex_);
        return digests_;
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        lines_.clear();
        digests_.clear();
    }
    // The recorded lines that start with prefix + " ".
    std::vector<std::string> with(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines())
            if (line.starts_with(prefix + " ")) found.push_back(line);
        return found;
    }

private:
    void progress(const std::string& bar, int percent) {
        if (percent == 0) record(bar + " 0");  // the resets; other positions are not compared
    }
    void record(std::string line) {
        {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        if (hook) hook(line);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> digests_;
};

inline const std::string kPassword = "test password";

struct Signature {
    std::string sig, mtype, pform, name, version;
};

// A sandbox with a malware database, a whitelist, options and a sink.
class EngineTest : public ::testing::Test {
protected:
    // Fresh databases holding the given rows, replacing those opened before.
    void openDatabases(const std::vector<Signature>& signatures, const std::vector<std::string>& whitelistRows) {
        whitelist_.reset();
        malware_.reset();
        const auto malwarePath = (sandbox.root() / "malware.abs").string();
        const auto whitelistPath = (sandbox.root() / "whitelist.abs").string();
        std::filesystem::remove(malwarePath);
        std::filesystem::remove(whitelistPath);
        common::MalwareDatabase::create(malwarePath, kPassword, "1");
        malware_ = std::make_unique<common::MalwareDatabase>(malwarePath, kPassword, false);
        for (const auto& s : signatures) {
            auto& table = malware_->infoTable();
            table.append();
            table.setField("sig", s.sig);
            table.setField("mtype", s.mtype);
            table.setField("pform", s.pform);
            table.setField("name", s.name);
            table.setField("version", s.version);
            table.post();
        }
        common::WhitelistDatabase::create(whitelistPath, kPassword, whitelistRows);
        whitelist_ = std::make_unique<common::WhitelistDatabase>(whitelistPath, kPassword);
    }
    // The databases; empty ones when the test opened none (opened on first use,
    // as each opening costs a key derivation).
    common::MalwareDatabase& malware() {
        if (!malware_) openDatabases({}, {});
        return *malware_;
    }
    common::WhitelistDatabase& whitelist() {
        if (!whitelist_) openDatabases({}, {});
        return *whitelist_;
    }

    std::string file(const std::string& relative, const std::string& content) const {
        return sandbox.writeFile(relative, content).string();
    }
    // The archive root/name made by `zip` of the members, in the given order;
    // a second call with the same name adds to it.
    std::string makeZip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members,
                        const std::vector<std::string>& zipOptions = {}) const;

    testing_support::Sandbox sandbox;
    scanner::ScanOptions options;
    RecordingSink sink;

private:
    std::unique_ptr<common::MalwareDatabase> malware_;
    std::unique_ptr<common::WhitelistDatabase> whitelist_;
};

inline std::string md5Of(const std::string& content) {
    return common::MD5Hex({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
}

// An I386 PE file without sections, version information or signature,
// whose entry address holds a zero byte: it scores 3 of 5 points.
inline std::string suspiciousPe() {
    testing_support::PeBuilder pe;
    pe.machine = testing_support::PeBuilder::kI386;
    pe.entryPoint = 0x1F0;  // a zero byte at the end of the headers
    return pe.build();
}

// A file of the given size that takes no disk space (zeros).
inline std::string sparseFile(const std::filesystem::path& path, std::uint64_t size) {
    std::filesystem::create_directories(path.parent_path());
    { std::ofstream touch(path, std::ios::binary); }
    std::filesystem::resize_file(path, size);
    return path.string();
}

// zip -q -X [options] archive members... run in folder (members relative to it).
inline void zip(const std::string& folder, const std::string& archive, const std::vector<std::string>& members,
                const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"zip", "-q", "-X"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    args.insert(args.end(), members.begin(), members.end());
    ASSERT_EQ(platform::runProgram(args, folder), 0) << "zip " << archive;
}

inline std::string EngineTest::makeZip(const std::string& name,
                                       const std::vector<std::pair<std::string, std::string>>& members,
                                       const std::vector<std::string>& zipOptions) const {
    std::vector<std::string> names;
    for (const auto& [member, content] : members) {
        file("zipin/" + name + "/" + member, content);
        names.push_back(member);
    }
    const auto path = (sandbox.root() / name).string();
    zip((sandbox.root() / "zipin" / name).string(), path, names, zipOptions);
    return path;
}

}  // namespace engine_test
