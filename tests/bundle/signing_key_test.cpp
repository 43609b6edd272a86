// Ed25519 through libgcrypt as the standard defines it, and the key files.
#include "bundle/signing_key.h"

#include <gtest/gtest.h>

#include "bundle/sha256.h"

namespace {

// Takes both halves from the vector instead of deriving the public one from the seed. A string
// that ParseHex rejects is reported through EXPECT, which does not stop the test, so the signature
// comparison still runs and fails as well.
CSigningKey KeyFrom(const std::string& seed, const std::string& publicKey) {
    CSigningKey key;
    EXPECT_TRUE(ParseHex(seed, key.Seed));
    EXPECT_TRUE(ParseHex(publicKey, key.Public.Bytes));
    return key;
}

// RFC 8032, 7.1, tests 1 and 2: a signature any Ed25519 implementation makes and checks.
TEST(SigningKey, SignsAsTheStandardSays) {
    struct CVector {
        const char* Seed;
        const char* Public;
        std::string Message;
        const char* Signature;
    };
    const CVector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
         "701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f36"
         "13d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const CVector& vector : vectors) {
        const CSigningKey key = KeyFrom(vector.Seed, vector.Public);
        std::string reason;
        const std::optional<CEd25519Signature> signature = SignMessage(key, vector.Message, reason);
        ASSERT_TRUE(signature) << reason;
        // Ed25519 draws no random number while signing: the nonce comes from the secret and the
        // message, so the exact bytes can be compared and not just whether they verify.
        EXPECT_EQ(HexOf(*signature), vector.Signature);
        EXPECT_TRUE(VerifySignature(key.Public.Bytes, vector.Message, *signature));
        // The added character gives a different message even for the first vector, where ""
        // becomes "!".
        EXPECT_FALSE(VerifySignature(key.Public.Bytes, vector.Message + "!", *signature));
    }
}

TEST(SigningKey, KeyFilesRoundTripAndRefuseWhatDoesNotFit) {
    std::string reason;
    const std::optional<CSigningKey> made = GenerateSigningKey("release 2025", reason);
    ASSERT_TRUE(made) << reason;
    const std::optional<CSigningKey> secret = ParseSigningKey(FormatSigningKey(*made), reason);
    ASSERT_TRUE(secret) << reason;
    EXPECT_EQ(secret->Seed, made->Seed);
    EXPECT_EQ(secret->Public.Comment, "release 2025");
    const std::optional<CPublicKey> pub = ParsePublicKey(FormatPublicKey(made->Public), reason);
    ASSERT_TRUE(pub) << reason;
    EXPECT_EQ(pub->Bytes, made->Public.Bytes);
    EXPECT_EQ(pub->KeyId(), made->Public.KeyId());
    EXPECT_EQ(pub->KeyId().size(), 16u);

    // A secret beside someone else's public key, the files swapped, a short key.
    CSigningKey mixed = *made;
    // One flipped bit leaves length and layout intact, so only comparing the seed with the public
    // key can refuse this file. The reason is checked to prove that it was that comparison.
    mixed.Public.Bytes[0] ^= 1;
    EXPECT_FALSE(ParseSigningKey(FormatSigningKey(mixed), reason));
    EXPECT_EQ(reason, "the secret does not belong to the public key beside it");
    EXPECT_FALSE(ParsePublicKey(FormatSigningKey(*made), reason));
    EXPECT_FALSE(ParseSigningKey(FormatPublicKey(made->Public), reason));
    // The label is right, but "abcd" is 2 bytes of hex where an Ed25519 public key has 32.
    EXPECT_FALSE(ParsePublicKey("varnel-ed25519-public abcd\n", reason));
}

}  // namespace
