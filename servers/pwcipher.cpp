/*
 * Turns a password into its stored cipher form and back. Each call hashes the pass phrase with
 * MD5, keeps the first five hash bytes as a 16-byte RC4 key and runs a fresh keystream over a
 * buffer of 'p' followed by the password, so enciphering and deciphering are the same operation.
 * DecryptPassword uses the leading 'p' to reject cipher text that does not decipher to it. The
 * std::string forms wrap the C forms with buffers of PASSWORD_CIPHER_MAX + 1 bytes.
 * ReadEncryptedProfileString feeds a stored binary value through them, with the user name as the
 * pass phrase.
 */
#include "servers/pwcipher.h"

#include <cstring>
#include <vector>

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include "platform/settings/settings.h"

// A null pass phrase adds nothing to the hash, so it gives the same key as an empty one.
void DerivePasswordKey(const char* passPhrase, unsigned char key[16])
{
    md5_ctx md5;
    md5_init(&md5);
    if (passPhrase != nullptr)
        md5_update(&md5, std::strlen(passPhrase), reinterpret_cast<const uint8_t*>(passPhrase));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&md5, sizeof digest, digest);
    // Only the first five digest bytes reach the key, so two phrases whose hashes share those
    // bytes give the same key.
    DerivePasswordKeyFromHash(digest, key);
}

void DerivePasswordKeyFromHash(const unsigned char md5[16], unsigned char key[16])
{
    // The base provider's RC4 key is 40 bits: five hash bytes, then eleven
    // zero bytes of salt.
    std::memset(key, 0, 16);
    std::memcpy(key, md5, 5);
}

namespace {

// One fresh RC4 stream per call.
void Rc4(const char* passPhrase, uint8_t* data, size_t size)
{
    // The keystream starts fresh on every call, so running this twice over a buffer with the same
    // phrase restores it. The key and the context are wiped afterwards.
    unsigned char key[16];
    DerivePasswordKey(passPhrase, key);
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, sizeof key, key);
    arcfour_crypt(&ctx, size, data, data);
    std::memset(&ctx, 0, sizeof ctx);
    std::memset(key, 0, sizeof key);
}

}  // namespace

unsigned EncryptPassword(const char* password, const char* passPhrase, char* out, unsigned outSize)
{
    if (password == nullptr || passPhrase == nullptr || out == nullptr)
        return 0;
    size_t len = std::strlen(password);
    if (len > PASSWORD_MAX_BYTES)
        return 0;
    // Layout example: password "ab" gives work 'p','a','b', so n is 3 and outSize must be at least
    // 4. An empty password gives a one-byte cipher.
    std::vector<uint8_t> work(len + 1);
    work[0] = 'p';
    std::memcpy(work.data() + 1, password, len);
    Rc4(passPhrase, work.data(), work.size());
    unsigned n = static_cast<unsigned>(work.size());
    if (outSize < n + 1) {
        std::fill(work.begin(), work.end(), 0);
        return 0;
    }
    // The cipher bytes may contain NUL, so callers must use the returned length rather than
    // strlen.
    std::memcpy(out, work.data(), n);
    out[n] = '\0';
    std::fill(work.begin(), work.end(), 0);
    return n;
}

bool DecryptPassword(const char* cipher, int count, const char* passPhrase, char* out, unsigned outSize)
{
    if (cipher == nullptr || passPhrase == nullptr || out == nullptr || count < 1 ||
        count > static_cast<int>(PASSWORD_CIPHER_MAX))
        return false;
    // count was checked to be at least 1, so work[0] exists; the password is the remaining count-1
    // bytes.
    std::vector<uint8_t> work(cipher, cipher + count);
    Rc4(passPhrase, work.data(), work.size());
    bool ok = work[0] == 'p';
    size_t n = static_cast<size_t>(count) - 1;
    // A NUL inside the password cannot be a password the user typed: the
    // value is damaged or was written under another user name.
    if (ok && std::memchr(work.data() + 1, 0, n) != nullptr)
        ok = false;
    if (ok && outSize < n + 1)
        ok = false;
    if (ok) {
        std::memcpy(out, work.data() + 1, n);
        out[n] = '\0';
    }
    // The deciphered buffer is wiped on every path, whether or not it succeeded.
    std::fill(work.begin(), work.end(), 0);
    return ok;
}

bool EncryptPasswordBytes(const std::string& password, const std::string& passPhrase, std::string& cipher)
{
    // One byte beyond PASSWORD_CIPHER_MAX leaves room for the NUL that EncryptPassword appends.
    std::vector<char> buf(PASSWORD_CIPHER_MAX + 1);
    unsigned n = EncryptPassword(password.c_str(), passPhrase.c_str(), buf.data(), buf.size());
    // A password with an embedded NUL would be cut by the C form: refuse it.
    if (n == 0 || password.find('\0') != std::string::npos)
        return false;
    // Assigned with the length n because the cipher may contain NUL bytes.
    cipher.assign(buf.data(), n);
    return true;
}

bool DecryptPasswordBytes(const std::string& cipher, const std::string& passPhrase, std::string& password)
{
    std::vector<char> buf(PASSWORD_CIPHER_MAX + 1);
    if (!DecryptPassword(cipher.data(), static_cast<int>(cipher.size()), passPhrase.c_str(), buf.data(),
                         buf.size()))
        return false;
    // Taking the C string is exact here, because DecryptPassword refused any NUL inside the
    // password.
    password.assign(buf.data());
    return true;
}

bool ReadEncryptedProfileString(const char* section, const char* valueName, const std::string& userName,
                                std::string* out)
{
    if (section == nullptr || valueName == nullptr || out == nullptr)
        return false;
    std::vector<uint8_t> data;
    if (Settings::QueryBinary(HKEY_CURRENT_USER, AppProfile::KeyPath(section), valueName, data) != ERROR_SUCCESS)
        return false;
    // An empty value, or one longer than 260 bytes, is refused before deciphering.
    if (data.empty() || data.size() > 260)
        return false;
    std::string cipher(data.begin(), data.end());
    return DecryptPasswordBytes(cipher, userName, *out);
}
