#pragma once
// A local HTTPS server for one test: python3's http.server with ssl on
// 127.0.0.1 and a free port, serving the files of a folder (the query is
// ignored; a missing file is answered 404) with a certificate for 127.0.0.1
// and localhost made by the test. It records each request's path with query
// and its agent, ends itself after a time limit and is stopped by the
// destructor.
//
// A server that misbehaves: beside a served file F, a file "F.hostile" makes
// the answer for F one of "stall" (the headers, then nothing), "drip S" (one
// byte every S seconds), "endless" (data without a length or an end) or
// "declared N" (a length of N bytes, then only a few).
#include <QProcess>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class HttpsServer {
public:
    // PlainHttp serves plain HTTP, without a certificate.
    enum class Signer { TestCa, OtherCa, PlainHttp };

    // Certificates and the request record go to workDir; files are served
    // from root. With Signer::OtherCa the server's certificate is signed by a
    // CA that caFile() does not hold.
    HttpsServer(const std::filesystem::path& workDir, const std::filesystem::path& root,
                Signer signer = Signer::TestCa);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // "127.0.0.1:<port>", for http:// with Signer::PlainHttp and https:// otherwise.
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The PEM file of the test CA.
    std::string caFile() const { return (workDir_ / "ca.pem").string(); }
    // The PEM file of the CA that signed the server's certificate.
    std::string signerCaFile() const;
    // One "path?query<TAB>agent" per request so far.
    std::vector<std::string> requests() const;
    void clearRequests();
    // Stops the server; its port then refuses connections.
    void stop();

private:
    std::filesystem::path workDir_;
    Signer signer_;
    QProcess process_;
    int port_ = 0;
};

}  // namespace testing_support
