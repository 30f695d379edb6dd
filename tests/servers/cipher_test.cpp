#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include "servers/pwcipher.h"

namespace {

std::string Hex(const void* p, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<const unsigned char*>(p)[i];
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

}  // namespace

// The published sample of the old provider's derivation: from the hash
// 73 40 e6 e2 74 ... the 40-bit RC4 key, and its stream over the bytes 00..1f.
TEST(PasswordCipher, KnownAnswerOfTheKeyDerivation)
{
    const uint8_t hash[16] = {0x73, 0x40, 0xe6, 0xe2, 0x74, 0x11, 0x22, 0x33,
                              0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
    unsigned char key[16];
    DerivePasswordKeyFromHash(hash, key);
    EXPECT_EQ(Hex(key, 16), "7340e6e274" "0000000000000000000000");

    uint8_t data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = uint8_t(i);
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, 16, key);
    arcfour_crypt(&ctx, sizeof data, data, data);
    EXPECT_EQ(Hex(data, 8), "2659de2444fa369c");

    // The hash itself is plain MD5 over the pass phrase's bytes (RFC 1321
    // values, computed independently).
    DerivePasswordKey("124-kelp", key);
    EXPECT_EQ(Hex(key, 16), "3c33c6cf4c" "0000000000000000000000");
    DerivePasswordKey("", key);
    EXPECT_EQ(Hex(key, 5), "d41d8cd98f");
}

TEST(PasswordCipher, RoundTripsAndLengths)
{
    struct Case {
        std::string password, user;
    } cases[] = {
        {"", "admin"},
        {"secret", "admin"},
        {"pässwörd", "ünïcode"},
        {"x", ""},
        {std::string(998, 'q'), "long"},
    };
    for (const Case& c : cases) {
        std::string cipher, back;
        ASSERT_TRUE(EncryptPasswordBytes(c.password, c.user, cipher)) << c.password.size();
        EXPECT_EQ(cipher.size(), c.password.size() + 1);
        ASSERT_TRUE(DecryptPasswordBytes(cipher, c.user, back));
        EXPECT_EQ(back, c.password);
        std::string again;
        EncryptPasswordBytes(c.password, c.user, again);
        EXPECT_EQ(again, cipher) << "a fresh stream per call";
    }
    std::string tooLong;
    EXPECT_FALSE(EncryptPasswordBytes(std::string(999, 'q'), "u", tooLong));
}

TEST(PasswordCipher, CipherWithAZeroByteStillDeciphers)
{
    // Search a user name under which the cipher text holds a 0x00 byte.
    const std::string pw = "secret";
    for (int i = 0; i < 5000; ++i) {
        std::string user = "user" + std::to_string(i), cipher;
        ASSERT_TRUE(EncryptPasswordBytes(pw, user, cipher));
        if (cipher.find('\0') == std::string::npos)
            continue;
        char out[64];
        ASSERT_TRUE(DecryptPassword(cipher.data(), int(cipher.size()), user.c_str(), out, sizeof out));
        EXPECT_STREQ(out, pw.c_str());
        return;
    }
    FAIL() << "no cipher text with a zero byte found";
}

TEST(PasswordCipher, WrongUserOrDamagedValueIsRefused)
{
    std::string cipher, out;
    ASSERT_TRUE(EncryptPasswordBytes("secret", "admin", cipher));
    std::string other;
    ASSERT_TRUE(EncryptPasswordBytes("secret", "guest", other));
    EXPECT_NE(cipher, other);
    // Another user name gives another first byte in all but 1 of 256 cases;
    // for these two it is not 'p'.
    EXPECT_FALSE(DecryptPasswordBytes(cipher, "guest", out));
    std::string damaged = cipher;
    damaged[0] ^= 0x55;
    EXPECT_FALSE(DecryptPasswordBytes(damaged, "admin", out));
    EXPECT_FALSE(DecryptPasswordBytes("", "admin", out));
}

TEST(PasswordCipher, OutputBufferLimits)
{
    char out[8];
    EXPECT_EQ(EncryptPassword("abcdef", "u", out, 7), 0u) << "no room for the terminator";
    EXPECT_EQ(EncryptPassword("abcdef", "u", out, 8), 7u);
    char plain[8];
    EXPECT_FALSE(DecryptPassword(out, 7, "u", plain, 6));
    EXPECT_TRUE(DecryptPassword(out, 7, "u", plain, 7));
    EXPECT_STREQ(plain, "abcdef");
    EXPECT_EQ(EncryptPassword(nullptr, "u", out, 8), 0u);
}
