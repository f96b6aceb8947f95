// Verifying and installing a 100 MB content pack: signature, digests of every file, unpacking
// into a staging folder and putting it in place. Run with one core busy; the goal is under 2 s.
#include "library/content_crypto.h"
#include "library/library_folders.h"
#include "library/pack_manager.h"
#include "library/service_config.h"

#include "private_home.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{

constexpr int fileCount = 40;
constexpr size_t fileBytes = 2500 * 1024; // 40 files, 100 MB in all

// A pack of captures and impulse responses signed with a key made here, which the service
// configuration then trusts.
juce::File writeHundredMegabytePack()
{
    if (sodium_init() < 0)
        std::abort();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const auto keyHex = juce::String::toHexString(publicKey, crypto_sign_PUBLICKEYBYTES, 0);
    if (!Library::ServiceConfig::settingsFile().replaceWithText("{\"contentPublicKey\": \"" + keyHex + "\"}"))
        std::abort();

    juce::ZipFile::Builder builder;
    juce::Array<juce::var> entries;
    juce::Random random(17);
    for (int i = 0; i < fileCount; ++i)
    {
        juce::MemoryBlock bytes(fileBytes);
        // Half the block random, half a repeating pattern: neither stored flat nor squeezed away.
        random.fillBitsRandomly(bytes.getData(), fileBytes / 2);
        for (size_t b = fileBytes / 2; b < fileBytes; ++b)
            bytes[b] = static_cast<char>(b % 251);
        const auto path =
            (i % 2 == 0 ? "Amps/Capture " : "Cabs/Room ") + juce::String(i) + (i % 2 == 0 ? ".zef" : ".wav");
        auto* entry = new juce::DynamicObject();
        entry->setProperty("path", path);
        entry->setProperty("hash", Library::ContentCrypto::digestHex(bytes));
        entries.add(entry);
        builder.addEntry(new juce::MemoryInputStream(std::move(bytes)), 6, path, juce::Time());
    }
    auto* manifest = new juce::DynamicObject();
    manifest->setProperty("packId", "bench");
    manifest->setProperty("format", "zefpack/1");
    manifest->setProperty("name", "Benchmark");
    manifest->setProperty("entries", entries);
    const auto manifestText = juce::JSON::toString(juce::var(manifest), true);
    juce::MemoryBlock manifestBytes(manifestText.toRawUTF8(), manifestText.getNumBytesAsUTF8());
    juce::MemoryBlock signature(crypto_sign_BYTES);
    crypto_sign_detached(static_cast<unsigned char*>(signature.getData()), nullptr,
                         static_cast<const unsigned char*>(manifestBytes.getData()), manifestBytes.getSize(),
                         secretKey);
    builder.addEntry(new juce::MemoryInputStream(manifestBytes, true), 0, "manifest.json", juce::Time());
    builder.addEntry(new juce::MemoryInputStream(signature, true), 0, "manifest.sig", juce::Time());

    const auto file = Library::appDataFolder().getChildFile("bench.zefpack");
    juce::FileOutputStream out(file);
    if (!out.openedOk() || !builder.writeToStream(out, nullptr))
        std::abort();
    return file;
}

void BM_VerifyAndInstallPack(benchmark::State& state)
{
    const auto pack = writeHundredMegabytePack();
    for (auto _ : state)
    {
        const auto error = Library::PackManager::installPack(pack);
        if (error.isNotEmpty())
        {
            state.SkipWithError(error.toRawUTF8());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fileCount *
                            static_cast<int64_t>(fileBytes));
}
BENCHMARK(BM_VerifyAndInstallPack)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
