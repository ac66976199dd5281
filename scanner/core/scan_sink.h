#pragma once
// What a scan produces for the window. The worker calls these on its own
// thread; the window's implementation hands each call to its own thread
// (queued), keeping the order of the calls.
#include <cstdint>
#include <string>

namespace scanner {

class ScanSink {
public:
    virtual ~ScanSink() = default;
    // md5Hex: the digest of the object file's content as the scan checked it.
    virtual void addReportItem(const std::string& object, const std::string& verdict, const std::string& md5Hex) = 0;
    virtual void addLogLine(const std::string& category, const std::string& text) = 0;
    virtual void setCurrentObject(const std::string& text) = 0;                 // Label10
    virtual void setCounts(std::int32_t scanned, std::int32_t found) = 0;       // Label8, Label13
    virtual void setElapsedText(const std::string& text) = 0;                   // Label5
    virtual void setFileProgress(int percent) = 0;                              // fileprogress
    virtual void setArchiveProgress(int percent) = 0;                           // progressbar
    virtual void disableElapsedTimer() = 0;                                     // elapsed
};

}  // namespace scanner
