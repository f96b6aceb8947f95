// Content packs. The first input byte chooses what the rest is: (even) a whole ".zefpack" archive,
// or (odd) a manifest that this target signs with a key of its own and archives with two small
// files, so that the manifest's contents are read past the signature check too.
#include "fuzz_support.h"
#include "library/content_crypto.h"
#include "library/pack_manager.h"
#include "library/service_config.h"

#include <sodium.h>

namespace
{
struct Signer
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES]{};
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES]{};

    Signer()
    {
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_keypair(publicKey, secretKey);
        const auto hex = juce::String::toHexString(publicKey, sizeof(publicKey), 0);
        (void)Library::ServiceConfig::settingsFile().getParentDirectory().createDirectory();
        (void)Library::ServiceConfig::settingsFile().replaceWithText("{\"contentPublicKey\": \"" + hex +
                                                                     "\"}");
    }
};

juce::MemoryBlock signedPack(const std::uint8_t* manifest, std::size_t size)
{
    static const Signer signer;
    juce::MemoryBlock signature(crypto_sign_BYTES);
    crypto_sign_detached(static_cast<unsigned char*>(signature.getData()), nullptr, manifest, size,
                         signer.secretKey);
    juce::ZipFile::Builder builder;
    // Moved into the stream: the framework's copy of an empty block hands memcpy a null pointer.
    const auto add = [&builder](const char* name, juce::MemoryBlock bytes)
    { builder.addEntry(new juce::MemoryInputStream(std::move(bytes)), 0, name, juce::Time()); };
    add("manifest.json", juce::MemoryBlock(manifest, size));
    add("manifest.sig", signature);
    add("Amps/a.zef", juce::MemoryBlock("{}", 2));
    add("Cabs/b.wav", juce::MemoryBlock("RIFF", 4));
    juce::MemoryOutputStream out;
    (void)builder.writeToStream(out, nullptr);
    return out.getMemoryBlock();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    fuzz::ensureMessageManager();
    const auto pack =
        (data[0] & 1) != 0 ? signedPack(data + 1, size - 1) : juce::MemoryBlock(data + 1, size - 1);
    const auto file =
        fuzz::inputFile("fuzzed.zefpack", static_cast<const std::uint8_t*>(pack.getData()), pack.getSize());
    juce::String packId;
    (void)Library::PackManager::installPack(file, &packId);
    (void)Library::PackManager::installedPackIds();
    (void)Library::PackManager::packsFolder().deleteRecursively();
    return 0;
}
