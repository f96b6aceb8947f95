#pragma once

#include "library/service_config.h"

#include <juce_core/juce_core.h>

#include <sodium.h>

// Signatures and digests of downloaded and installed content: Ed25519 (RFC 8032) checks against
// the configured public key and unkeyed 32-byte BLAKE2b digests. Pure functions; any thread.
namespace Library::ContentCrypto
{

inline constexpr size_t signatureBytes = 64;
inline constexpr size_t digestBytes = 32;

// True when the signature is exactly 64 bytes and signs the message for the key.
[[nodiscard]] bool verifySignature(const void* message, size_t messageBytes, const void* signature,
                                   size_t signatureSize, const ServiceConfig::PublicKey& key);
[[nodiscard]] bool verifySignature(const juce::MemoryBlock& message, const juce::MemoryBlock& signature,
                                   const ServiceConfig::PublicKey& key);

// The BLAKE2b digest with a 32-byte output and no key, as 64 lower-case hexadecimal digits.
[[nodiscard]] juce::String digestHex(const void* data, size_t numBytes);
[[nodiscard]] juce::String digestHex(const juce::MemoryBlock& bytes);

// The same digest over data that arrives in pieces.
class DigestStream
{
public:
    DigestStream();
    void update(const void* data, size_t numBytes);
    // Ends the digest; call once.
    [[nodiscard]] juce::String finishHex();

private:
    crypto_generichash_state state{};
};

// True for 64 hexadecimal digits, either case.
[[nodiscard]] bool isDigestHex(const juce::String& text);

} // namespace Library::ContentCrypto
