// The server's password handling: conversions between clear text and the 8-byte stored form, the
// challenge sent to a client and the check of its response.
#ifndef ORVPASSWD_H
#define ORVPASSWD_H

#include <stdint.h>

#include "password.h"

class orvPasswd {
public:
  // The stored form of the empty password.
  class FromClear {
  public:
    FromClear();
    ~FromClear();
    FromClear(const FromClear &) = delete;
    FromClear &operator=(const FromClear &) = delete;
    const uint8_t *Data() const { return stored; }
    operator const uint8_t *() const { return stored; }

  private:
    uint8_t stored[orvdes::StoredPasswordSize];
  };

  // The stored form of the text's first 8 characters.
  class FromText {
  public:
    explicit FromText(const char *clear);
    ~FromText();
    FromText(const FromText &) = delete;
    FromText &operator=(const FromText &) = delete;
    const uint8_t *Data() const { return stored; }
    operator const uint8_t *() const { return stored; }

  private:
    uint8_t stored[orvdes::StoredPasswordSize];
  };

  // The clear text of a stored form: a 9-byte buffer, the 8 decrypted bytes and a zero byte. It is
  // overwritten with zeros and freed when the object goes; Text() is nullptr when no memory was left.
  class ToText {
  public:
    explicit ToText(const uint8_t *stored);
    ~ToText();
    ToText(const ToText &) = delete;
    ToText &operator=(const ToText &) = delete;
    const char *Text() const { return text; }
    operator const char *() const { return text; }
    bool IsEmpty() const { return text == nullptr || text[0] == '\0'; }

  private:
    char *text;
  };

  // Fills a 16-byte challenge from the operating system's cryptographic random source. False (with a
  // log line) when the source cannot be read; the connection must then not go on.
  static bool MakeChallenge(uint8_t challenge[orvdes::ChallengeSize]);

  // Encrypts the server's copy of the challenge with the clear password and compares all 16 bytes with
  // the client's response, in time independent of where they differ.
  static bool CheckResponse(const uint8_t challenge[orvdes::ChallengeSize],
                            const uint8_t response[orvdes::ChallengeSize], const char *clearPassword);
};

#endif
