// Single-block DES (FIPS 46) in electronic-codebook mode, and the variant used for RFB passwords, whose key
// bytes enter the key schedule least significant bit first.
#ifndef ORVDES_DES_H
#define ORVDES_DES_H

#include <stdint.h>

namespace orvdes {

enum Direction { Encrypt = 0, Decrypt = 1 };

// The 16 round keys (48 bits each) in the order the rounds use them.
struct KeySchedule {
  uint64_t subkey[16];
};

// Builds the schedule from an 8-byte key in the standard's bit order (bit 1 = most significant bit of byte 0;
// parity bits are ignored).
void SetKey(KeySchedule &ks, const uint8_t key[8], Direction dir);
// Runs one 8-byte block through the cipher; in and out may be the same buffer.
void CryptBlock(const KeySchedule &ks, const uint8_t in[8], uint8_t out[8]);
// Overwrites a schedule with zeros.
void WipeKey(KeySchedule &ks);

// One block with a schedule of its own, set up for this call only and wiped afterwards.
void Des(const uint8_t key[8], Direction dir, const uint8_t in[8], uint8_t out[8]);
// The same with every key byte bit-reversed first: the RFB convention.
void RfbDes(const uint8_t key[8], Direction dir, const uint8_t in[8], uint8_t out[8]);

}  // namespace orvdes

#endif
