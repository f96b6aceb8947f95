/*
 * Wraps libsodium for the content checks: each entry point first makes sure the library is
 * initialised, then signatures go through the detached Ed25519 verifier and digests through the
 * generic hash. The one-shot digestHex runs a DigestStream over a single buffer, so both routes
 * give the same text for the same bytes. A DigestStream takes update calls only before its single
 * finishHex.
 */
#include "library/content_crypto.h"

namespace Library::ContentCrypto
{
namespace
{

void ensureSodiumReady()
{
    // sodium_init is safe to call from several threads and more than once.
    static const int ready = sodium_init();
    jassert(ready >= 0);
    juce::ignoreUnused(ready);
}

juce::String toHex(const unsigned char* bytes, size_t numBytes)
{
    return juce::String::toHexString(bytes, static_cast<int>(numBytes), 0).toLowerCase();
}

} // namespace

bool verifySignature(const void* message, size_t messageBytes, const void* signature, size_t signatureSize,
                     const ServiceConfig::PublicKey& key)
{
    ensureSodiumReady();
    // A wrong length or a missing signature is refused before libsodium sees it, so the verifier
    // only ever reads exactly 64 bytes.
    if (signatureSize != signatureBytes || signature == nullptr)
        return false;
    static_assert(crypto_sign_BYTES == signatureBytes &&
                  crypto_sign_PUBLICKEYBYTES == ServiceConfig::publicKeyBytes);
    // An empty message may come with a null pointer; the one-byte dummy gives the verifier a valid
    // address while the length stays 0.
    const unsigned char empty = 0;
    const auto* messageData = messageBytes > 0 ? static_cast<const unsigned char*>(message) : &empty;
    return crypto_sign_verify_detached(static_cast<const unsigned char*>(signature), messageData,
                                       messageBytes, key.data()) == 0;
}

bool verifySignature(const juce::MemoryBlock& message, const juce::MemoryBlock& signature,
                     const ServiceConfig::PublicKey& key)
{
    return verifySignature(message.getData(), message.getSize(), signature.getData(), signature.getSize(),
                           key);
}

juce::String digestHex(const void* data, size_t numBytes)
{
    DigestStream stream;
    stream.update(data, numBytes);
    return stream.finishHex();
}

juce::String digestHex(const juce::MemoryBlock& bytes)
{
    return digestHex(bytes.getData(), bytes.getSize());
}

DigestStream::DigestStream()
{
    ensureSodiumReady();
    // No key and a 32-byte output, so the stream yields the unkeyed digest.
    crypto_generichash_init(&state, nullptr, 0, digestBytes);
}

void DigestStream::update(const void* data, size_t numBytes)
{
    // Zero-length pieces are skipped, so a null pointer with no bytes never reaches the hash.
    if (numBytes > 0)
        crypto_generichash_update(&state, static_cast<const unsigned char*>(data), numBytes);
}

juce::String DigestStream::finishHex()
{
    unsigned char digest[digestBytes];
    crypto_generichash_final(&state, digest, digestBytes);
    return toHex(digest, digestBytes);
}

bool isDigestHex(const juce::String& text)
{
    // 2 * 32 = 64 characters of either case; downloadPedal lower-cases catalog hashes before
    // comparing them with digestHex.
    return text.length() == static_cast<int>(2 * digestBytes) && text.containsOnly("0123456789abcdefABCDEF");
}

} // namespace Library::ContentCrypto
