#pragma once

// Stored passwords: the RC4 cipher text of "p" followed by the password, under
// a key derived from the MD5 hash of the user name the way the old platform's
// base cryptographic provider did it (40-bit key: the first five hash bytes
// followed by eleven zero bytes). This keeps values written by earlier
// versions readable. It is obfuscation, not protection: anyone who has the
// store and knows the user name can read the password.

#include <string>

inline constexpr unsigned PASSWORD_MAX_BYTES = 998;    // password bytes
inline constexpr unsigned PASSWORD_CIPHER_MAX = 999;   // "p" + password

// Enciphers password under passPhrase into out (cipher bytes and a NUL that is
// not counted). Returns the cipher length (>= 1) or 0 on failure (NULL
// arguments, password longer than PASSWORD_MAX_BYTES, out too small).
unsigned EncryptPassword(const char* password, const char* passPhrase, char* out, unsigned outSize);

// Deciphers count bytes. TRUE with out holding the password and a NUL.
// Fails when the first deciphered byte is not 'p' (the wrong user name or a
// damaged value), when the password holds a NUL byte, or out is too small.
bool DecryptPassword(const char* cipher, int count, const char* passPhrase, char* out, unsigned outSize);

// Convenience forms over std::string.
bool EncryptPasswordBytes(const std::string& password, const std::string& passPhrase, std::string& cipher);
bool DecryptPasswordBytes(const std::string& cipher, const std::string& passPhrase, std::string& password);

// Reads an enciphered REG_BINARY value of the application's profile section
// and deciphers it with userName. TRUE when both succeed.
bool ReadEncryptedProfileString(const char* section, const char* valueName, const std::string& userName,
                                std::string* out);

// The key of the old provider for a pass phrase: 16 bytes (exposed for tests).
void DerivePasswordKey(const char* passPhrase, unsigned char key[16]);
void DerivePasswordKeyFromHash(const unsigned char md5[16], unsigned char key[16]);
