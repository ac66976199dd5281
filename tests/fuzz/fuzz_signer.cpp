// The signer test on a PKCS #7 blob, placed in a PE file's certificate table.
#include <cstdint>

#include "common/heuristic.h"
#include "tests/common/pe_builder.h"
#include "tests/fuzz/input_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;  // no certificate table at all
    testing_support::PeBuilder builder;
    testing_support::PeBuilder::Section text;
    text.name = ".text";
    text.data = std::string(16, '\xC3');
    builder.sections.push_back(text);
    builder.signature.assign(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzzing::WriteInput("signed.exe", builder.build());
    const bool named = common::EmbeddedSignerName(path).has_value();
    if (named != common::HasEmbeddedSignature(path)) fuzzing::Fail("the two forms of the signer test disagree");
    return 0;
}
