/*
 * Starts a local test web server. openssl makes throwaway EC certificates in the work folder, and
 * an embedded Python script written beside them is run with python3, which prints the port it
 * listens on. The script serves files below the root and appends each request's path and
 * User-Agent to requests.log. For any file with a ".hostile" companion it misbehaves instead, and
 * it exits by itself after a time limit. Signer picks the certificate's issuer: the CA the tests
 * trust, a second CA, or no TLS at all.
 */
#include "tests/support/https_server.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Given to the script as its time limit: a timer then ends the server after this many seconds even
// if nobody stops it.
constexpr int kTimeLimitSeconds = 240;

// Paths are resolved with realpath and must lie under root plus a separator, so ".." or a symlink
// leading out of the root gets 404. In a ".hostile" file, the first word picks the behaviour and
// an optional second word gives its number. Errors from a client hanging up are swallowed. Port 0
// lets the system choose, and the flushed first stdout line is the port the constructor reads.
constexpr const char* kServerScript = R"(import http.server, os, ssl, sys, threading, time, urllib.parse
root, cert, key, record, limit = sys.argv[1:6]
real_root = os.path.realpath(root)

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(record, 'a') as out:
            out.write(self.path + '\t' + self.headers.get('User-Agent', '') + '\n')
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        full = os.path.realpath(os.path.join(real_root, path.lstrip('/')))
        if full.startswith(real_root + os.sep) and os.path.isfile(full + '.hostile'):
            with open(full + '.hostile') as f:
                words = f.read().split()
            try:
                self.hostile(words[0], float(words[1]) if len(words) > 1 else 0)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            return
        if not full.startswith(real_root + os.sep) or not os.path.isfile(full):
            self.send_error(404)
            return
        with open(full, 'rb') as f:
            data = f.read()
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def hostile(self, kind, number):
        self.send_response(200)
        if kind == 'stall':      # the headers, then nothing
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.flush()
            time.sleep(600)
        elif kind == 'drip':     # one byte every number seconds
            self.send_header('Content-Length', '1000')
            self.end_headers()
            while True:
                self.wfile.write(b'x')
                self.wfile.flush()
                time.sleep(number)
        elif kind == 'endless':  # data without a length or an end
            self.end_headers()
            chunk = b'A' * 65536
            while True:
                self.wfile.write(chunk)
        elif kind == 'declared': # a length of number bytes, then a few
            self.send_header('Content-Length', str(int(number)))
            self.end_headers()
            self.wfile.write(b'A' * 1000)
            self.wfile.flush()
            time.sleep(600)

    def log_message(self, *args):
        pass

    def log_error(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Timer(float(limit), lambda: os._exit(0)).start()
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Runs one command in folder with a 30-second limit; a timeout, crash or nonzero exit kills it and
// throws with the whole command line.
void run(const QString& program, const QStringList& arguments, const fs::path& folder) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        throw std::runtime_error("failed: " + program.toStdString() + " " + arguments.join(QLatin1Char(' ')).toStdString());
    }
}

void openssl(const QStringList& arguments, const fs::path& folder) { run(QStringLiteral("openssl"), arguments, folder); }

// A new P-256 key with -nodes, so openssl writes it unencrypted and asks no passphrase.
QStringList ecKey() {
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

// Writes name.key and a self-signed name.pem valid for two days, marked as a CA that may sign
// certificates.
void makeCa(const QString& name, const fs::path& folder) {
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey() +
                QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                            name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                            QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                            QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            folder);
}

}  // namespace

HttpsServer::HttpsServer(const fs::path& workDir, const fs::path& root, Signer signer)
    : workDir_(workDir), signer_(signer) {
    fs::create_directories(workDir_);
    makeCa(QStringLiteral("ca"), workDir_);
    // ca.pem is always made; with OtherCa a second CA, "otherca", signs the server certificate
    // instead, so that certificate does not chain to ca.pem.
    const QString signerName = signer == Signer::OtherCa ? QStringLiteral("otherca") : QStringLiteral("ca");
    if (signer == Signer::OtherCa) makeCa(signerName, workDir_);
    openssl(QStringList{QStringLiteral("req")} + ecKey() +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                            QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
            workDir_);
    std::ofstream(workDir_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n";
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
             QStringLiteral("-CA"), signerName + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
             signerName + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
             QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
             QStringLiteral("server.ext")},
            workDir_);
    std::ofstream(workDir_ / "server.py") << kServerScript;

    const auto path = [this](const char* name) { return QString::fromStdString((workDir_ / name).string()); };
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Certificates are made even for PlainHttp, but the empty certificate argument makes the
    // script skip wrapping its socket in TLS.
    const bool plain = signer == Signer::PlainHttp;
    process_.start(QStringLiteral("python3"), {path("server.py"), QString::fromStdString(root.string()),
                                               plain ? QString() : path("server.pem"),
                                               plain ? QString() : path("server.key"), path("requests.log"),
                                               QString::number(kTimeLimitSeconds)});
    if (!process_.waitForStarted(10000)) throw std::runtime_error("cannot start the test server");
    // Waits until a whole line has arrived, or until 10 seconds pass with no new data.
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    // A server that died or printed no number gives 0 here and is reported as not started.
    port_ = process_.readLine().trimmed().toInt();
    if (port_ <= 0) throw std::runtime_error("the test server did not start");
}

HttpsServer::~HttpsServer() { stop(); }

// Does nothing once the process has ended, so the destructor is harmless after an explicit stop().
void HttpsServer::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
}

// With PlainHttp this still names ca.pem, though the server then uses no certificate.
std::string HttpsServer::signerCaFile() const {
    return (workDir_ / (signer_ == Signer::OtherCa ? "otherca.pem" : "ca.pem")).string();
}

// Opening with trunc empties the log; the unnamed stream closes at the end of the statement.
void HttpsServer::clearRequests() { std::ofstream(workDir_ / "requests.log", std::ios::trunc); }

// Each line is "path<TAB>User-Agent"; a missing log gives an empty list.
std::vector<std::string> HttpsServer::requests() const {
    std::vector<std::string> lines;
    std::ifstream in(workDir_ / "requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace testing_support
