// Constant tables of the hook library: scan codes and characters by PM virtual key and modifier group,
// and the PC scan code of each character code.
#ifndef TALINHKKEYS_H
#define TALINHKKEYS_H

#include <stdint.h>

namespace talinhk {

// Groups of the key table, chosen by the modifier held.
enum { GroupPlain = 0, GroupCtrl = 1, GroupAlt = 2, GroupShift = 3 };
// Bytes of a group: the scan code put into the message, the hardware scan code, the character for PM
// programs and the character for text windows.
enum { KeyS = 0, KeyR = 1, KeyP = 2, KeyT = 3 };

const int kKeyTableSize = 44;  // virtual keys 0 to VK_F12
extern const uint8_t kKeyTable[kKeyTableSize][4][4];
extern const uint8_t kCharScan[256];

}  // namespace talinhk

#endif
