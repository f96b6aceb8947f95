/*
 * Seals and opens factory payloads with libsodium. seal writes the tag, then a nonce made by
 * hashing the content with the key, then the XChaCha20-Poly1305 ciphertext with its 16-byte
 * authentication. open checks the size and the tag, then decrypts with the same key and the same
 * associated data. Both first make sure libsodium has been initialised.
 */
#include "engine/factory_payload.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace FactoryPayload
{
namespace
{
// These eight bytes are both the marker that hasTag compares and the associated data of every seal
// and open, so a payload whose tag was altered also fails authentication.
constexpr std::array<unsigned char, tagSize> payloadTag{'Z', 'E', 'F', 'X', '0', '2', 0, 0};

// One key serves twice: as the key of the nonce hash and as the cipher key.
constexpr std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES> contentKey{
    0x3a, 0x5d, 0xf7, 0x4d, 0xba, 0x79, 0xb6, 0x58, 0x1a, 0xa8, 0xfe, 0xa2, 0x83, 0x05, 0x82, 0x99,
    0xcb, 0x87, 0x79, 0xbc, 0x42, 0xe2, 0x8b, 0xc5, 0x79, 0xf1, 0x8f, 0x96, 0xd0, 0x79, 0x60, 0x58};

static_assert(nonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(authenticationSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);

// sodium_init runs on the first call from seal or open, and its result is kept. After a failure,
// seal throws and open returns nothing on every later call.
bool sodiumReady() noexcept
{
    static const bool ready = sodium_init() >= 0; // thread-safe, idempotent
    return ready;
}
} // namespace

bool hasTag(std::span<const unsigned char> bytes) noexcept
{
    return bytes.size() >= tagSize && std::equal(payloadTag.begin(), payloadTag.end(), bytes.begin());
}

std::vector<unsigned char> seal(std::span<const unsigned char> plain)
{
    if (!sodiumReady())
        throw std::runtime_error("libsodium could not be initialised");

    // Sized for tag, nonce, ciphertext and authentication: 100 bytes of content give 8 + 24 + 100
    // + 16 = 148 bytes.
    std::vector<unsigned char> payload(overhead + plain.size());
    static constexpr unsigned char nothing = 0; // libsodium wants a valid pointer for empty content
    const unsigned char* plainBytes = plain.empty() ? &nothing : plain.data();
    std::copy(payloadTag.begin(), payloadTag.end(), payload.begin());
    unsigned char* nonce = payload.data() + tagSize;
    // Keyed hash of the content: a nonce repeats only for identical content.
    crypto_generichash(nonce, nonceSize, plainBytes, plain.size(), contentKey.data(), contentKey.size());

    unsigned long long sealedSize = 0;
    // Writes the ciphertext and then its 16 authentication bytes straight after the nonce.
    // sealedSize comes back as plain.size() + authenticationSize, so the resize below keeps the
    // allocated length.
    crypto_aead_xchacha20poly1305_ietf_encrypt(payload.data() + tagSize + nonceSize, &sealedSize, plainBytes,
                                               plain.size(), payloadTag.data(), payloadTag.size(), nullptr,
                                               nonce, contentKey.data());
    payload.resize(tagSize + nonceSize + static_cast<std::size_t>(sealedSize));
    return payload;
}

std::optional<std::vector<unsigned char>> open(std::span<const unsigned char> payload)
{
    // A payload of exactly overhead bytes holds empty content. Anything shorter is rejected before
    // any pointer is formed.
    if (!sodiumReady() || payload.size() < overhead || !hasTag(payload))
        return std::nullopt;

    const unsigned char* nonce = payload.data() + tagSize;
    const unsigned char* sealed = nonce + nonceSize;
    const std::size_t sealedSize = payload.size() - tagSize - nonceSize;
    // For empty content sealedSize equals authenticationSize, so the buffer is kept at one byte to
    // give the decrypt a valid destination. The resize below shrinks it to the reported length,
    // which is zero in that case.
    std::vector<unsigned char> plain(std::max<std::size_t>(1, sealedSize - authenticationSize));
    unsigned long long plainSize = 0;
    // A nonzero result means the authentication over the ciphertext and the tag did not match. The
    // partly written buffer is then dropped.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plainSize, nullptr, sealed, sealedSize,
                                                   payloadTag.data(), payloadTag.size(), nonce,
                                                   contentKey.data()) != 0)
        return std::nullopt;
    plain.resize(static_cast<std::size_t>(plainSize));
    return plain;
}
} // namespace FactoryPayload
