// Signatures and digests of content against published vectors: RFC 8032 test 1 and the
// BLAKE2b-256 digest of the empty message.
#include "library/content_crypto.h"

#include <gtest/gtest.h>

namespace
{

using namespace Library;

juce::MemoryBlock fromHex(const char* hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString(hex);
    return bytes;
}

TEST(ContentCrypto, KnownVectors)
{
    // RFC 8032, section 7.1, test 1: the empty message.
    const auto publicKeyBytes = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    ServiceConfig::PublicKey key{};
    ASSERT_EQ(publicKeyBytes.getSize(), key.size());
    std::memcpy(key.data(), publicKeyBytes.getData(), key.size());
    auto signature =
        fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    const juce::MemoryBlock empty;
    EXPECT_TRUE(ContentCrypto::verifySignature(empty, signature, key));

    static_cast<char*>(signature.getData())[10] ^= 1;
    EXPECT_FALSE(ContentCrypto::verifySignature(empty, signature, key));
    signature.setSize(63);
    EXPECT_FALSE(ContentCrypto::verifySignature(empty, signature, key));

    // BLAKE2b with a 32-byte output and no key, of the empty message.
    EXPECT_EQ(ContentCrypto::digestHex(empty),
              "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
}

TEST(ContentCrypto, DigestInPiecesEqualsDigestOfTheWhole)
{
    juce::MemoryBlock data(100000);
    for (size_t i = 0; i < data.getSize(); ++i)
        data[i] = static_cast<char>(i * 7 + 3);
    ContentCrypto::DigestStream stream;
    stream.update(data.getData(), 1);
    stream.update(static_cast<const char*>(data.getData()) + 1, 65535);
    stream.update(static_cast<const char*>(data.getData()) + 65536, data.getSize() - 65536);
    EXPECT_EQ(stream.finishHex(), ContentCrypto::digestHex(data));
    EXPECT_NE(ContentCrypto::digestHex(data), ContentCrypto::digestHex(data.getData(), data.getSize() - 1));
}

} // namespace
