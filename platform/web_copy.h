#pragma once
// A file downloader on Qt Network: fetches a list of items one after the
// other over verified TLS, each streamed into a temporary file that takes the
// target name only when the transfer is complete and within its bounds. The
// call returns when every item has ended and keeps the thread's events
// running meanwhile.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QNetworkReply;

namespace platform {

struct WebCopyItem {
    QString url;               // used as given; the query is not encoded
    std::string targetFolder;  // ends with "/"
    std::string targetName;    // empty: the file name of the URL
    // Bounds of the transfer: more bytes, or a longer transfer, ends it as a
    // failure. 0: no bound.
    std::int64_t maxBytes = 0;
    int deadlineMs = 0;
};

struct WebCopyProgress {
    QString file;                 // the item's target name
    std::int64_t received = 0;
    std::int64_t total = -1;      // -1 when the server does not say
    double bytesPerSecond = 0;
    std::int64_t secondsLeft = -1;  // -1 when unknown
};

// The target path of an item: folder + name, or + the URL's file name.
std::string targetPath(const WebCopyItem& item);

class WebCopy {
public:
    std::vector<WebCopyItem> items;
    QString agent = QStringLiteral("WebCopy");
    // "host:port", or "http=host:port;https=host:port" (the https entry is
    // used); empty: a direct connection.
    std::string proxy;
    // A PEM bundle trusted besides the system's CA certificates; may be empty.
    std::string extraCaFile;
    // Inactivity limit of a transfer.
    int transferTimeoutMs = 30'000;

    // Events, each optional. A server's "not found" answer is reported by
    // onUrlNotFound only; every other failure by onError. A cancelled item
    // reports nothing.
    std::function<void(int code, const std::string& info)> onError;
    std::function<void(const std::string& url)> onUrlNotFound;
    std::function<void(const WebCopyItem& item)> onItemStart;
    std::function<void(const WebCopyProgress& progress)> onProgress;

    // Fetches every item in order; returns when all have ended.
    void execute();
    // Ends the running item without keeping its data and skips the rest.
    void cancel();
    bool cancelled() const { return cancelled_; }

private:
    void fetch(const WebCopyItem& item);

    QNetworkReply* reply_ = nullptr;
    bool cancelled_ = false;
};

}  // namespace platform
