#pragma once

// Builds content packs for tests: a manifest, its signature made with a test key, and the listed
// files, with hooks to damage any part.
#include "content_test_support.h"
#include "library/content_crypto.h"

#include <functional>
#include <vector>

namespace zef_test
{

struct PackParts
{
    juce::var manifest;
    // Archive entries other than the manifest and the signature.
    std::vector<std::pair<juce::String, juce::MemoryBlock>> files;
    // Runs after signing, on the bytes that go into the archive.
    std::function<void(juce::MemoryBlock& manifestBytes, juce::MemoryBlock& signature)> afterSigning;
    bool includeSignature = true;
    // Zip level per entry: 0 stores, 9 compresses hardest.
    int compressionLevel = 6;
};

inline juce::var packEntry(const juce::String& path, const juce::String& hash)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty("path", path);
    entry->setProperty("hash", hash);
    return entry;
}

// A pack with the given files, each listed with its true digest.
inline PackParts makePack(const juce::String& packId,
                          const std::vector<std::pair<juce::String, juce::MemoryBlock>>& files)
{
    PackParts parts;
    auto* manifest = new juce::DynamicObject();
    manifest->setProperty("packId", packId);
    manifest->setProperty("format", "zefpack/1");
    manifest->setProperty("name", "Test Pack");
    juce::Array<juce::var> entries;
    for (const auto& [path, bytes] : files)
        entries.add(packEntry(path, Library::ContentCrypto::digestHex(bytes)));
    manifest->setProperty("entries", entries);
    parts.manifest = manifest;
    parts.files = files;
    return parts;
}

inline juce::MemoryBlock writePackBytes(const PackParts& parts, const TestSigner& signer)
{
    auto manifestBytes = bytesOf(juce::JSON::toString(parts.manifest, true));
    auto signature = signer.sign(manifestBytes);
    if (parts.afterSigning)
        parts.afterSigning(manifestBytes, signature);

    juce::ZipFile::Builder builder;
    const auto add = [&](const juce::String& name, const juce::MemoryBlock& bytes)
    {
        // From the bytes, not the block: the framework's copy of an empty block hands memcpy a null pointer.
        builder.addEntry(new juce::MemoryInputStream(bytes.getData(), bytes.getSize(), true),
                         parts.compressionLevel, name, juce::Time());
    };
    add("manifest.json", manifestBytes);
    if (parts.includeSignature)
        add("manifest.sig", signature);
    for (const auto& [name, bytes] : parts.files)
        add(name, bytes);

    juce::MemoryOutputStream out;
    EXPECT_TRUE(builder.writeToStream(out, nullptr));
    return out.getMemoryBlock();
}

// Rewrites the uncompressed size that the archive's directory declares for one entry.
inline void declareEntrySize(juce::MemoryBlock& zip, const juce::String& name, juce::uint32 size)
{
    auto* data = static_cast<unsigned char*>(zip.getData());
    const auto utf8 = name.toStdString();
    for (size_t i = 0; i + 46 + utf8.size() <= zip.getSize(); ++i)
    {
        if (data[i] != 0x50 || data[i + 1] != 0x4b || data[i + 2] != 0x01 || data[i + 3] != 0x02)
            continue;
        const size_t nameLength = data[i + 28] | (data[i + 29] << 8);
        if (nameLength == utf8.size() && std::memcmp(data + i + 46, utf8.data(), nameLength) == 0)
        {
            for (int b = 0; b < 4; ++b)
                data[i + 24 + b] = static_cast<unsigned char>(size >> (8 * b));
            return;
        }
    }
    ADD_FAILURE() << "no directory entry " << name;
}

} // namespace zef_test
