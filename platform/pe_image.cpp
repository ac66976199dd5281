#include "platform/pe_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "platform/read_only_file.h"
#include "platform/text_util.h"

namespace platform::pe {

namespace detail {

// The file and a copy of its first bytes, where the headers normally are, so
// that header fields cost no further reads.
class HeaderFile {
public:
    static constexpr std::size_t kPrefixSize = 4096;

    explicit HeaderFile(const std::string& path) : HeaderFile(std::make_shared<const ReadOnlyFile>(path), {}) {}

    // The file's first bytes as already read, if they are at hand.
    HeaderFile(std::shared_ptr<const ReadOnlyFile> file, std::span<const std::uint8_t> head) : file_(std::move(file)) {
        if (!file_->isOpen()) return;
        prefix_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file_->size(), kPrefixSize)));
        if (head.size() >= prefix_.size()) {
            std::copy_n(head.data(), prefix_.size(), prefix_.data());
            ok_ = true;
        } else {
            ok_ = file_->readAt(0, prefix_.data(), prefix_.size());
        }
    }

    bool opened() const { return file_->isOpen(); }
    std::uint64_t size() const { return file_->size(); }

    bool read(std::uint64_t offset, void* buffer, std::size_t count) const {
        if (!ok_) return false;
        if (count == 0) return true;
        if (offset <= prefix_.size() && count <= prefix_.size() - offset) {
            std::memcpy(buffer, prefix_.data() + offset, count);
            return true;
        }
        // A prefix of the whole file leaves nothing more to read.
        return prefix_.size() < file_->size() && file_->readAt(offset, buffer, count);
    }

private:
    std::shared_ptr<const ReadOnlyFile> file_;
    std::vector<std::uint8_t> prefix_;
    bool ok_ = false;
};

}  // namespace detail

namespace {

using detail::DataDirectory;
using detail::HeaderFile;

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;
constexpr std::uint64_t kNtHeadersSize = 248;  // signature, file header, 32-bit optional header
constexpr std::size_t kFileHeaderSize = 24;     // with the signature
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDirectoryCount = 16;
constexpr std::size_t kCertificateDirectory = 4;
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kComDescriptorDirectory = 14;
constexpr std::uint32_t kCodeFlag = 0x00000020;
constexpr std::uint32_t kWriteFlag = 0x80000000;
constexpr std::uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
constexpr std::uint16_t kPkcsSignedData = 0x0002;
constexpr std::uint32_t kMaxSignatureSize = 16u << 20;
constexpr std::uint32_t kResourceSubdirectory = 0x80000000;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kMaxVersionResource = 0xFFFF;  // VS_VERSIONINFO's length is 16-bit
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileInfoSize = 52;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct FileHeader {
    std::uint64_t ntOffset = 0;  // e_lfanew
    std::uint16_t machine = 0;
    std::uint16_t numberOfSections = 0;
    std::uint16_t sizeOfOptionalHeader = 0;

    std::uint64_t optionalHeaderOffset() const { return ntOffset + kFileHeaderSize; }
    std::uint64_t sectionTableOffset() const { return optionalHeaderOffset() + sizeOfOptionalHeader; }
};

// "MZ", a non-zero e_lfanew and "PE\0\0" with the COFF file header behind it.
std::optional<FileHeader> readFileHeader(const HeaderFile& file) {
    std::array<std::uint8_t, 64> dos{};
    if (!file.read(0, dos.data(), dos.size()) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    const std::uint32_t ntOffset = le32(&dos[60]);
    std::array<std::uint8_t, kFileHeaderSize> nt{};
    if (ntOffset == 0 || !file.read(ntOffset, nt.data(), nt.size())) return std::nullopt;
    if (std::memcmp(nt.data(), "PE\0\0", 4) != 0) return std::nullopt;
    return FileHeader{ntOffset, le16(&nt[4]), le16(&nt[6]), le16(&nt[20])};
}

enum class Layout { Pe32, Pe32Plus };

struct OptionalHeader {
    std::uint32_t entryPoint = 0;
    std::uint32_t baseOfCode = 0;
    std::array<DataDirectory, kDirectoryCount> directories{};  // zero beyond NumberOfRvaAndSizes
};

// The fields both layouts share, and the data directories that
// NumberOfRvaAndSizes declares; nullopt when they do not fit in the file.
std::optional<OptionalHeader> readOptionalHeader(const HeaderFile& file, std::uint64_t offset, Layout layout) {
    const std::size_t fixedSize = layout == Layout::Pe32 ? 96 : 112;
    std::array<std::uint8_t, 112 + kDirectoryCount * 8> raw{};
    if (!file.read(offset, raw.data(), fixedSize)) return std::nullopt;
    const auto count = static_cast<std::size_t>(std::min<std::uint32_t>(le32(&raw[fixedSize - 4]), kDirectoryCount));
    if (!file.read(offset + fixedSize, raw.data() + fixedSize, count * 8)) return std::nullopt;
    OptionalHeader header;
    header.entryPoint = le32(&raw[16]);
    header.baseOfCode = le32(&raw[20]);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = &raw[fixedSize + i * 8];
        header.directories[i] = {le32(entry), le32(entry + 4)};
    }
    return header;
}

std::optional<std::vector<Section>> readSectionTable(const HeaderFile& file, const FileHeader& header) {
    std::vector<std::uint8_t> raw(header.numberOfSections * kSectionHeaderSize);
    if (!file.read(header.sectionTableOffset(), raw.data(), raw.size())) return std::nullopt;
    std::vector<Section> sections(header.numberOfSections);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::uint8_t* entry = &raw[i * kSectionHeaderSize];
        const auto* name = reinterpret_cast<const char*>(entry);
        sections[i] = {std::string(name, strnlen(name, 8)), le32(entry + 8), le32(entry + 12),
                       le32(entry + 16),                     le32(entry + 20), le32(entry + 36)};
    }
    return sections;
}

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// One block of a VS_VERSIONINFO tree: wLength, wValueLength, wType, a
// zero-terminated UTF-16 key, then the value and the children, each
// 32-bit aligned from the start of the resource.
struct VersionBlock {
    std::u16string key;
    std::size_t valueStart = 0;
    std::size_t valueLength = 0;  // as stored: bytes, or characters for text
    std::size_t childrenStart = 0;
    std::size_t end = 0;
};

VersionBlock readVersionBlock(std::span<const std::uint8_t> data, std::size_t start, std::size_t limit) {
    const std::size_t length = le16(&data[start]);
    if (length < 6 || length > limit - start) throw PeFormatError("version block outside its parent");
    VersionBlock block;
    block.end = start + length;
    block.valueLength = le16(&data[start + 2]);
    const bool text = le16(&data[start + 4]) == 1;
    std::size_t pos = start + 6;
    for (;; pos += 2) {
        if (block.end - pos < 2) throw PeFormatError("version block key without end");
        const char16_t c = le16(&data[pos]);
        if (c == 0) break;
        block.key += c;
    }
    block.valueStart = std::min(align4(pos + 2), block.end);
    const std::size_t valueBytes = text ? block.valueLength * 2 : block.valueLength;
    block.childrenStart = std::min(align4(block.valueStart + valueBytes), block.end);
    return block;
}

// Calls visit for each child in file order until it returns true; a child
// of length 0 ends the list (trailing padding).
template <typename Visit>
void visitChildren(std::span<const std::uint8_t> data, const VersionBlock& parent, Visit visit) {
    std::size_t pos = parent.childrenStart;
    while (pos < parent.end && parent.end - pos >= 6 && le16(&data[pos]) != 0) {
        const VersionBlock child = readVersionBlock(data, pos, parent.end);
        if (visit(child)) return;
        pos = align4(child.end);
    }
}

bool equalsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return std::ranges::equal(a, b, [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

VersionInfo parseVersionInfo(std::span<const std::uint8_t> data) {
    if (data.size() < 6) throw PeFormatError("version resource too short");
    const VersionBlock root = readVersionBlock(data, 0, data.size());
    if (root.key != u"VS_VERSION_INFO" || root.valueLength != kFixedFileInfoSize ||
        root.end - root.valueStart < kFixedFileInfoSize || le32(&data[root.valueStart]) != kFixedFileInfoSignature)
        throw PeFormatError("not a VS_VERSIONINFO resource");

    std::optional<VersionBlock> stringFileInfo;
    visitChildren(data, root, [&](const VersionBlock& child) {
        if (child.key == u"StringFileInfo") stringFileInfo = child;
        return stringFileInfo.has_value();
    });
    std::optional<VersionBlock> firstTable;
    if (stringFileInfo) visitChildren(data, *stringFileInfo, [&](const VersionBlock& table) {
            firstTable = table;
            return true;
        });

    std::optional<std::string> company, description;
    if (firstTable) visitChildren(data, *firstTable, [&](const VersionBlock& entry) {
            const auto value = [&] {
                return text::utf16LeToUtf8(data.subspan(entry.valueStart, entry.end - entry.valueStart));
            };
            if (!company && equalsAsciiNoCase(entry.key, u"CompanyName")) company = value();
            else if (!description && equalsAsciiNoCase(entry.key, u"FileDescription")) description = value();
            return false;
        });
    return {company.value_or(""), description.value_or("")};
}

bool hasValidHeaders(const HeaderFile& file) {
    const auto header = readFileHeader(file);
    return header && header->ntOffset + kNtHeadersSize <= file.size();
}

std::vector<std::uint8_t> signatureOf(const HeaderFile& file) {
    const auto header = readFileHeader(file);
    std::array<std::uint8_t, 2> magic{};
    if (!header || !file.read(header->optionalHeaderOffset(), magic.data(), magic.size())) return {};
    const std::uint16_t kind = le16(magic.data());
    if (kind != kMagicPe32 && kind != kMagicPe32Plus) return {};
    const auto optional =
        readOptionalHeader(file, header->optionalHeaderOffset(), kind == kMagicPe32 ? Layout::Pe32 : Layout::Pe32Plus);
    if (!optional) return {};
    // The certificate table's address is a file offset, not an RVA.
    const DataDirectory table = optional->directories[kCertificateDirectory];
    const std::uint64_t end = std::uint64_t{table.rva} + table.size;
    if (table.rva == 0 || end > file.size()) return {};
    for (std::uint64_t pos = table.rva; pos < end && end - pos >= 8;) {
        std::array<std::uint8_t, 8> entry{};
        if (!file.read(pos, entry.data(), entry.size())) return {};
        const std::uint32_t length = le32(entry.data());  // WIN_CERTIFICATE with its 8-byte header
        if (length < 8 || length > end - pos) return {};
        if (le16(&entry[6]) == kPkcsSignedData) {
            if (length - 8 > kMaxSignatureSize) return {};
            std::vector<std::uint8_t> content(length - 8);
            if (!file.read(pos + 8, content.data(), content.size())) return {};
            return content;
        }
        pos += (std::uint64_t{length} + 7) & ~std::uint64_t{7};
    }
    return {};
}

}  // namespace

bool isValidPe(const std::string& path) { return hasValidHeaders(HeaderFile(path)); }

std::vector<std::uint8_t> embeddedSignature(const std::string& path) { return signatureOf(HeaderFile(path)); }

bool Image::opened() const { return file_->opened(); }

bool Image::validPe() const { return hasValidHeaders(*file_); }

std::vector<std::uint8_t> Image::embeddedSignature() const { return signatureOf(*file_); }

std::optional<std::uint8_t> Image::byteAt(std::uint64_t offset) const {
    std::uint8_t byte = 0;
    if (!file_->read(offset, &byte, 1)) return std::nullopt;
    return byte;
}

Image::Image(const std::string& path) : file_(std::make_shared<const HeaderFile>(path)) { load(); }

Image::Image(std::shared_ptr<const ReadOnlyFile> file, std::span<const std::uint8_t> head)
    : file_(std::make_shared<const HeaderFile>(std::move(file), head)) {
    load();
}

void Image::load() {
    const auto header = readFileHeader(*file_);
    if (!header) return;
    Target target = Target::None;
    Layout layout = Layout::Pe32;
    switch (header->machine) {
    case kMachineI386: target = Target::I386; break;
    case kMachineAmd64:
        target = Target::Amd64;
        layout = Layout::Pe32Plus;
        break;
    default: return;
    }
    const auto optional = readOptionalHeader(*file_, header->optionalHeaderOffset(), layout);
    if (!optional) return;
    auto sections = readSectionTable(*file_, *header);
    if (!sections) return;
    target_ = target;
    entryPoint_ = optional->entryPoint;
    baseOfCode_ = optional->baseOfCode;
    sections_ = std::move(*sections);
    resourceDir_ = optional->directories[kResourceDirectory];
    comDescriptorDir_ = optional->directories[kComDescriptorDirectory];
}

bool Image::readRva(std::uint64_t rva, void* buffer, std::size_t count) const {
    for (const Section& section : sections_) {
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.sizeOfRawData)
            return file_->read(std::uint64_t{section.pointerToRawData} + (rva - section.virtualAddress), buffer, count);
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> Image::versionResource() const {
    // The walk follows one fixed path of three levels (type, name,
    // language), so loops in the tree cannot make it run away.
    const std::uint64_t root = resourceDir_.rva;
    const auto read = [&](std::uint64_t offset, void* buffer, std::size_t count) {
        if (!readRva(root + offset, buffer, count)) throw PeFormatError("resource tree outside the file");
    };
    struct Entry {
        std::uint32_t name, target;
    };
    const auto entries = [&](std::uint64_t offset) {
        std::array<std::uint8_t, 16> directory{};
        read(offset, directory.data(), directory.size());
        std::vector<std::uint8_t> raw((std::size_t{le16(&directory[12])} + le16(&directory[14])) * 8);
        read(offset + directory.size(), raw.data(), raw.size());
        std::vector<Entry> list(raw.size() / 8);
        for (std::size_t i = 0; i < list.size(); ++i) list[i] = {le32(&raw[i * 8]), le32(&raw[i * 8 + 4])};
        return list;
    };
    const auto subdirectory = [](const Entry& entry) {
        if (!(entry.target & kResourceSubdirectory)) throw PeFormatError("resource data where a directory belongs");
        return entry.target & ~kResourceSubdirectory;
    };
    const auto isIdentifierOne = [&](const Entry& entry) {
        if (!(entry.name & kResourceSubdirectory)) return entry.name == 1;
        std::array<std::uint8_t, 4> name{};  // length, first character
        read(entry.name & ~kResourceSubdirectory, name.data(), name.size());
        return le16(&name[0]) == 1 && le16(&name[2]) == u'1';
    };

    const auto types = entries(0);
    const auto type = std::ranges::find_if(types, [](const Entry& e) { return e.name == kRtVersion; });
    if (type == types.end()) return std::nullopt;
    const auto names = entries(subdirectory(*type));
    const auto name = std::ranges::find_if(names, isIdentifierOne);
    if (name == names.end()) return std::nullopt;
    const auto languages = entries(subdirectory(*name));
    if (languages.empty()) return std::nullopt;
    if (languages.front().target & kResourceSubdirectory) throw PeFormatError("resource directory where data belongs");

    std::array<std::uint8_t, 8> dataEntry{};  // RVA and size of the data
    read(languages.front().target, dataEntry.data(), dataEntry.size());
    std::vector<std::uint8_t> data(std::min(le32(&dataEntry[4]), kMaxVersionResource));
    if (!readRva(le32(dataEntry.data()), data.data(), data.size()))
        throw PeFormatError("version resource outside the file");
    return data;
}

std::optional<VersionInfo> Image::versionInfo() const {
    if (!loaded() || resourceDir_.rva == 0) return std::nullopt;
    const auto data = versionResource();
    if (!data) return std::nullopt;
    return parseVersionInfo(*data);
}

bool Image::isDotNet() const {
    if (!loaded() || comDescriptorDir_.rva == 0) return false;
    std::array<std::uint8_t, 16> header{};  // IMAGE_COR20_HEADER up to its metadata directory
    std::array<std::uint8_t, 4> signature{};
    return readRva(comDescriptorDir_.rva, header.data(), header.size()) &&
           readRva(le32(&header[8]), signature.data(), signature.size()) &&
           le32(signature.data()) == kMetadataSignature;
}

bool Image::brokenFormat() const {
    if (!loaded() || entryPoint_ == 0 || isDotNet()) return false;
    if (sections_.empty()) return true;
    const Section& first = sections_.front();
    const bool sound = first.virtualAddress == baseOfCode_ && first.sizeOfRawData != 0 &&
                       static_cast<std::uint32_t>(first.virtualAddress + first.virtualSize) >= entryPoint_ &&
                       (first.characteristics & kCodeFlag) && !(first.characteristics & kWriteFlag);
    return !sound;
}

}  // namespace platform::pe
