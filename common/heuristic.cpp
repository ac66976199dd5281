/*
 * Scores a PE image on a fixed set of checks, each adding one possible point, 0.4 for each unnamed
 * section, and returns the points scored as a percentage of those possible. A signer found in the
 * embedded PKCS #7 data takes 100 points off, which drives any signed file far below zero. The
 * signer name comes from OpenSSL parsing of the signature bytes, with every OpenSSL object held by
 * a unique_ptr whose deleter is the matching free function. The public entry points turn an
 * exception from the checks into nullopt, and IsHeuristicFinding and SuspiciousVerdict turn a
 * score into a decision and a text.
 */
#include "common/heuristic.h"

#include <QLocale>
#include <charconv>
#include <memory>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/pe_image.h"

namespace common {

namespace {

namespace pe = platform::pe;

// Turns an OpenSSL free function into a deleter, so that unique_ptr releases the object on every
// return path.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;

std::string utf8(const ASN1_STRING* text) {
    unsigned char* out = nullptr;
    // OpenSSL allocates the output buffer, which is copied and then freed; a negative length means
    // the conversion failed and gives an empty text.
    const int length = ASN1_STRING_to_UTF8(&out, text);
    if (length < 0) return {};
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return result;
}

// The simple display name: the first of common name, organizational unit,
// organization and e-mail in the subject; else the first e-mail of the
// subject alternative names; else the subject's first attribute.
std::string displayName(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    // The first attribute found in this order wins, even if its text is empty.
    for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index >= 0) return utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    }
    // The decoded extension is a new allocation owned here; a certificate without alternative
    // names gives null, and the loop below then does not run.
    const GeneralNamesPtr alternatives(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives.get(), i);
        if (name->type == GEN_EMAIL) return utf8(name->d.rfc822Name);
    }
    if (X509_NAME_entry_count(subject) > 0) return utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0)));
    return {};
}

// The signer certificate's display name in a PKCS #7 SignedData message.
std::optional<std::string> signerName(const std::vector<std::uint8_t>& der) {
    if (der.empty()) return std::nullopt;
    const unsigned char* cursor = der.data();
    // The message is parsed from the whole buffer; bytes that are not PKCS #7 give null, and
    // nullopt is returned.
    const Pkcs7Ptr message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (!message || !PKCS7_type_is_signed(message.get()) || !message->d.sign) return std::nullopt;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return std::nullopt;
    // Only the first signer is examined.
    const PKCS7_ISSUER_AND_SERIAL* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0)->issuer_and_serial;
    if (!signer) return std::nullopt;
    // The certificate returned belongs to the message's own list and is not freed on its own; it
    // stays valid only while message lives, which covers the displayName call.
    X509* certificate = X509_find_by_issuer_and_serial(message->d.sign->cert, signer->issuer, signer->serial);
    if (!certificate) return std::nullopt;
    return displayName(certificate);
}

// Points of the entry-byte check; nullopt when the score ends.
std::optional<double> entryBytePoints(const pe::Image& image, const HeuristicOptions& options) {
    // An image that cannot be opened ends the score for the scanner, but counts as a failed read
    // with the failure weight for the monitor.
    if (!image.opened()) return options.entryOpenFailureCounts ? std::optional(options.entryFailWeight) : std::nullopt;
    // An opened image that is not loaded adds nothing, and the score goes on.
    if (!image.loaded()) return 0.0;
    // The entry address is used unchanged as a file offset.
    const std::uint32_t offset = image.addressOfEntryPoint();
    const auto byte = image.byteAt(offset);
    // A missing byte at the offset counts as a failed read in both forms; for the monitor, an
    // entry address of 0x80000000 or more counts as one too.
    if ((options.entryOpenFailureCounts && offset >= 0x80000000u) || !byte) return options.entryFailWeight;
    return *byte == 0 ? 1.0 : 0.0;
}

// One open of the file serves every check.
std::optional<double> score(const pe::Image& image, const HeuristicOptions& options) {
    // With the valid-PE test on, a file that is not valid PE gets no score at all.
    if (options.validPeTest && !image.validPe()) return std::nullopt;
    double possible = 0;
    double scored = 0;

    possible += 1;  // signer
    // A flag the monitor passes in replaces the signer test. A signed file with no other findings
    // scores -100 out of 5, that is -2,000 percent.
    if (options.isSigned ? *options.isSigned : signerName(image.embeddedSignature()).has_value()) scored -= 100;

    possible += 1;  // zero byte at the entry address
    const auto entryPoints = entryBytePoints(image, options);
    if (!entryPoints) return std::nullopt;
    scored += *entryPoints;

    possible += 1;  // company and description texts
    const auto version = image.versionInfo();
    if (!version || version->companyName.empty() || version->fileDescription.empty()) scored += 1;

    // Each unnamed section adds 0.4 both to the points possible and to those scored.
    for (const pe::Section& section : image.sections()) {
        if (section.name.empty()) {
            possible += 0.4;
            scored += 0.4;
        }
    }

    possible += 1;  // attached image
    if (image.attached()) scored += 1;

    possible += 1;  // broken first section
    if (image.brokenFormat()) scored += 1;

    // At least 5 points are always possible, so the division never uses zero. An unsigned file
    // with a zero entry byte, no version texts and two unnamed sections gets 2.8 out of 5.8, about
    // 48.28.
    return scored / possible * 100;
}

}  // namespace

std::optional<std::string> EmbeddedSignerName(const std::string& path) {
    // An empty path gives nullopt without reading anything.
    if (path.empty()) return std::nullopt;
    return signerName(pe::embeddedSignature(path));
}

std::optional<std::string> EmbeddedSignerName(const pe::Image& image) { return signerName(image.embeddedSignature()); }

// True even when the signer certificate has an empty display name.
bool HasEmbeddedSignature(const std::string& path) { return EmbeddedSignerName(path).has_value(); }

std::optional<double> GetHeuristicScore(const std::string& path, const HeuristicOptions& options) {
    return GetHeuristicScore(pe::Image(path), options);
}

std::optional<double> GetHeuristicScore(const pe::Image& image, const HeuristicOptions& options) {
    try {
        return score(image, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool IsHeuristicFinding(const std::optional<double>& score, int level) {
    // A level of 0 still needs a score above 0, so neither 0 nor a signed file's negative score is
    // ever a finding.
    return score && *score > 0 && *score >= level;
}

std::string SuspiciousVerdict(double score) {
    char number[64];
    // Fixed notation with two decimals; on a conversion error the text stays empty.
    const auto [end, error] = std::to_chars(std::begin(number), std::end(number), score, std::chars_format::fixed, 2);
    std::string text(number, error == std::errc{} ? end : number);
    const std::string separator = QLocale::system().decimalPoint().toStdString();
    // The point is swapped for the locale's separator, so 48.275862 becomes "48.28" or, where the
    // separator is a comma, "48,28".
    if (const auto point = text.find('.'); point != std::string::npos) text.replace(point, 1, separator);
    return "Suspicious (Score: " + text + ")";
}

}  // namespace common
