// Playback of remote input into PM: keys through the keyboard mapper, the pointer through the hook
// library's playback, both with the main thread's anchor block.
#include "orvclientinput.h"

#include "orvhooks.h"
#include "orvkeyboard.h"

int orvScreenHeight() { return ScreenHeight(); }

void orvPlayKey(ULONG keysym, BOOL down) { InjectKey(MainAnchorBlock(), keysym, down); }

void orvPlayPointer(ULONG flags, LONG x, LONG y) { ForwardMouseEvent(MainAnchorBlock(), flags, x, y); }
