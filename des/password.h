// Password routines shared by the server and the viewer: the 8-byte stored form of a password, the
// password-store key it is made with, and the RFB challenge response.
#ifndef ORVDES_PASSWORD_H
#define ORVDES_PASSWORD_H

#include <stddef.h>
#include <stdint.h>

namespace orvdes {

enum {
  MaxPasswordLength = 8,  // longer clear passwords are cut to their first 8 characters
  StoredPasswordSize = 8,
  ClearTextSize = 9,  // a clear password as handed out: 8 bytes and a terminating zero
  ChallengeSize = 16
};

// Name of the environment variable that sets the password-store key of an installation: 16 hexadecimal
// digits (the 8 key bytes in order). Without it the default key applies.
extern const char *const PasswordStoreKeyVariable;
// The default password-store key: 5a 0c 91 3e 7d 44 b2 1f.
extern const uint8_t DefaultPasswordStoreKey[8];

// The key that every stored form is made and read with. Read once from the environment on first use.
void PasswordStoreKey(uint8_t key[8]);
// Replaces the key for this process (for an installation that configures it another way, and for tests).
void SetPasswordStoreKey(const uint8_t key[8]);
// Parses 16 hexadecimal digits into a key; false when the text is anything else.
bool ParsePasswordStoreKey(const char *text, uint8_t key[8]);

// Copies the text's first 8 characters, pads with zero bytes and encrypts them under the password-store
// key into out. Returns 8.
int EncryptPassword(const char *text, uint8_t out[8]);
// Decrypts a stored form under the password-store key into a new 9-byte buffer whose last byte is zero;
// nullptr when no memory is left. Release it with FreeClearText.
char *DecryptPassword(const uint8_t stored[8]);
// Overwrites a 9-byte clear-text buffer from DecryptPassword with zeros and frees it; nullptr is ignored.
void FreeClearText(char *text);
// Overwrites any buffer with zeros in a way the compiler keeps.
void Wipe(void *p, size_t n);

// Encrypts both halves of a 16-byte challenge in place; the key is the password's first 8 characters
// padded with zero bytes.
void EncryptChallenge(uint8_t bytes[16], const char *passwd);

}  // namespace orvdes

#endif
