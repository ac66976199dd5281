/*
 * Downloads each item of a WebCopy in turn, running a local event loop per item until its reply
 * finishes. fetch streams readyRead chunks into a QSaveFile, checks the size and deadline bounds,
 * and commits the file only on a clean finish. cancel() and the stop reasons abort the reply,
 * after which the recorded reason, not the network error, decides what is reported. reply_ is set
 * only while a transfer waits, so cancel() can reach it.
 */
#include "platform/web_copy.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

namespace platform {
namespace {

QNetworkProxy proxyOf(const std::string& setting) {
    std::string server = setting;
    // The Windows per-protocol form: take the https entry.
    if (server.find('=') != std::string::npos) {
        server.clear();
        std::size_t start = 0;
        // The bound is inclusive so the last part, after the final semicolon, is read too.
        while (start <= setting.size()) {
            const std::size_t end = std::min(setting.find(';', start), setting.size());
            const std::string part = setting.substr(start, end - start);
            if (part.starts_with("https=")) server = part.substr(6);
            start = end + 1;
        }
    }
    if (server.empty()) return QNetworkProxy(QNetworkProxy::NoProxy);
    // The scheme lets QUrl parse host:port; a missing port becomes 8080.
    const QUrl url(QStringLiteral("http://") + QString::fromStdString(server));
    return QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), static_cast<quint16>(url.port(8080)));
}

QSslConfiguration tlsConfiguration(const std::string& extraCaFile) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    auto authorities = QSslConfiguration::systemCaCertificates();
    // Extra certificates add to the system ones rather than replace them.
    if (!extraCaFile.empty()) authorities += QSslCertificate::fromPath(QString::fromStdString(extraCaFile));
    configuration.setCaCertificates(authorities);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

}  // namespace

std::string targetPath(const WebCopyItem& item) {
    const std::string name =
        item.targetName.empty() ? QUrl(item.url, QUrl::TolerantMode).fileName().toStdString() : item.targetName;
    return item.targetFolder + name;
}

void WebCopy::execute() {
    // Reset so that a new run after cancel() fetches again; the flag is checked before each item.
    cancelled_ = false;
    for (const WebCopyItem& item : items) {
        if (cancelled_) break;
        fetch(item);
    }
}

void WebCopy::cancel() {
    cancelled_ = true;
    if (reply_) reply_->abort();
}

void WebCopy::fetch(const WebCopyItem& item) {
    if (onItemStart) onItemStart(item);
    const std::string target = targetPath(item);
    const std::string url = item.url.toStdString();
    // Data goes to a temporary file that replaces the target only on commit.
    QSaveFile file(QString::fromStdString(target));
    if (!file.open(QIODevice::WriteOnly)) {
        if (onError) onError(-1, "cannot write " + target + ": " + file.errorString().toStdString());
        return;
    }

    QNetworkAccessManager manager;
    manager.setProxy(proxyOf(proxy));
    QNetworkRequest request(QUrl(item.url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, agent);
    request.setSslConfiguration(tlsConfiguration(extraCaFile));
    request.setTransferTimeout(transferTimeoutMs);

    QNetworkReply* reply = manager.get(request);
    reply_ = reply;
    QElapsedTimer clock;
    clock.start();
    WebCopyProgress progress;
    progress.file = QString::fromStdString(target.substr(item.targetFolder.size()));
    enum class Stop { None, WriteFailed, TooLarge, TimedOut } stop = Stop::None;
    // Only the first reason is kept; later stops just abort again.
    const auto stopWith = [&](Stop why) {
        if (stop == Stop::None) stop = why;
        reply->abort();
    };
    std::int64_t written = 0;
    const auto drain = [&] {
        if (stop != Stop::None) return;
        const QByteArray data = reply->readAll();
        written += data.size();
        // Bytes are counted before writing, so the chunk that crosses the limit is never written.
        if (item.maxBytes > 0 && written > item.maxBytes)
            stopWith(Stop::TooLarge);
        else if (file.write(data) != data.size())
            stopWith(Stop::WriteFailed);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, drain);
    QObject::connect(reply, &QNetworkReply::downloadProgress, [&](qint64 received, qint64 total) {
        // An announced size over the limit stops the transfer before its data arrives.
        if (item.maxBytes > 0 && total > item.maxBytes) return stopWith(Stop::TooLarge);
        progress.received = received;
        progress.total = total > 0 ? total : -1;
        // Elapsed time is at least 1 ms; example: 500000 bytes after 2000 ms give 250000 bytes per
        // second, and a total of 1000000 leaves 2 seconds.
        const double seconds = std::max<qint64>(clock.elapsed(), 1) / 1000.0;
        progress.bytesPerSecond = received / seconds;
        progress.secondsLeft = progress.total > 0 && received > 0
                                   ? static_cast<std::int64_t>((progress.total - received) / progress.bytesPerSecond)
                                   : -1;
        if (onProgress) onProgress(progress);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] { stopWith(Stop::TimedOut); });
    if (item.deadlineMs > 0) deadline.start(item.deadlineMs);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished needs no loop.
    if (!reply->isFinished()) loop.exec();
    reply_ = nullptr;
    if (!reply->isFinished()) {
        // The loop was ended from outside (the application is quitting): no
        // transfer that did not complete is kept, and nothing more is fetched.
        cancelled_ = true;
        reply->abort();
    }

    const auto error = reply->error();
    // A cancelled item discards its data and reports nothing.
    if (cancelled_) {
        file.cancelWriting();
        return;
    }
    // Reads whatever data arrived after the last readyRead.
    if (error == QNetworkReply::NoError) drain();
    if (error == QNetworkReply::NoError && stop == Stop::None) {
        if (file.commit()) return;
        if (onError) onError(-1, "cannot write " + target + ": " + file.errorString().toStdString());
        return;
    }
    file.cancelWriting();
    // A not-found answer counts only when no stop of ours aborted the reply.
    if (stop == Stop::None && error == QNetworkReply::ContentNotFoundError) {
        if (onUrlNotFound) onUrlNotFound(url);
        return;
    }
    if (!onError) return;
    // Our stop reasons come first, since each abort leaves the reply with a cancel error.
    switch (stop) {
        case Stop::WriteFailed: return onError(-1, "cannot write " + target);
        case Stop::TooLarge:
            return onError(-1, "Download of " + url + " stopped: more than " + std::to_string(item.maxBytes) + " bytes");
        case Stop::TimedOut: return onError(-1, "Download of " + url + " timed out");
        case Stop::None: break;
    }
    // The inactivity limit ends a transfer as cancelled, though cancel() was not called.
    if (error == QNetworkReply::OperationCanceledError)
        return onError(static_cast<int>(error), "Download of " + url + " timed out");
    onError(static_cast<int>(error), reply->errorString().toStdString());
}

}  // namespace platform
