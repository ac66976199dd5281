#pragma once
// PE heuristic score and the signer test, shared by the scanner and the monitor.
#include <optional>
#include <string>

namespace platform::pe {
class Image;
}

namespace common {

// The display name of the embedded PKCS #7 signature's signer certificate,
// found among the signature's own certificates; empty when that certificate
// has none; nullopt when there is no such signer certificate. No trust,
// chain, time or digest check.
std::optional<std::string> EmbeddedSignerName(const std::string& path);
// The same for an image already open.
std::optional<std::string> EmbeddedSignerName(const platform::pe::Image& image);
// The scanner's form: the signer certificate is found, whatever its name.
bool HasEmbeddedSignature(const std::string& path);

struct HeuristicOptions {
    bool validPeTest = true;        // scanner: only valid PE files are scored
    double entryFailWeight = 1.0;   // monitor: 2 for a failed entry-byte read
    // Monitor: a file that cannot be opened and an entry address of
    // 0x80000000 or more are failed entry-byte reads too; otherwise a file
    // that cannot be opened ends the score.
    bool entryOpenFailureCounts = false;
    // Monitor: the signed flag taken from the signer name it already has;
    // unset: the score runs the signer test itself.
    std::optional<bool> isSigned;

    // The monitor's form of the score.
    static HeuristicOptions monitor(bool isSigned) { return {false, 2.0, true, isSigned}; }
};

// The ratio of points scored to points possible, in percent (0 or negative
// when nothing scores or the file is signed); nullopt when the valid-PE test
// fails or a step fails.
std::optional<double> GetHeuristicScore(const std::string& path, const HeuristicOptions& options = {});
// The same for an image already open.
std::optional<double> GetHeuristicScore(const platform::pe::Image& image, const HeuristicOptions& options = {});
// A finding: a score above 0 that reaches the level (equality counts).
bool IsHeuristicFinding(const std::optional<double>& score, int level);
// "Suspicious (Score: %0.2f)" with the locale's decimal separator.
std::string SuspiciousVerdict(double score);

}  // namespace common
