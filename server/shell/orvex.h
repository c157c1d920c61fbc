// The ORVEX program: its entry, the command line that commands a running copy, the server routine, and
// the running-instance memory through which a second start finds the running server.
#ifndef ORVEX_H
#define ORVEX_H

#define INCL_WIN
#include <os2.h>
#include <stddef.h>

// Name of the running-instance memory: 4 bytes holding the service window's handle.
#define ORV_INSTANCE_MEMORY "\\SHAREMEM\\ZQ_TALIN.HWND"
// Name of the connect mailbox that the running copy holds beside it: slots in which a second start leaves
// the host text of a "-connect" (a message carries only numbers across processes).
#define ORV_CONNECT_MEMORY "\\SHAREMEM\\ZQ_TALIN.CONNECT"
// Slots of the mailbox, and the longest host text a slot holds.
const unsigned kOrvConnectSlots = 8;
const unsigned kOrvConnectTextMax = 255;

// Commands posted to the service window (WM_COMMAND, first parameter), also the tray menu's items.
enum {
  OrvCmdProperties = 1,
  OrvCmdAddClient = 2,
  OrvCmdConnectTo = 3,
  OrvCmdKillClients = 4,
  OrvCmdAbout = 5,
  OrvCmdClose = 6,
  // Not a menu item: connect out to the host text in a slot of the connect mailbox (second parameter: the
  // slot). A second start sends it for every host but a bare IPv4 address, which goes as command 3.
  OrvCmdConnectText = 7
};

// Program entry: 1 when PM cannot be initialised, otherwise 0.
int OrvexMain(int argc, char **argv);
// Decides before PM starts (OrvexMain calls it; a caller that must know earlier may call it first) whether
// this start only commands the running copy: any option does, and so does a start without options while
// a copy holds the running-instance memory (it only says so). Such a process is marked a command process
// of the workstation. True for a command start.
bool DecideCommandProcess(int argc);
// The server routine; returns when the server has shut down.
void RunServer();
// Turns the options of the joined command line into commands for the running copy.
void RunCommandLine(int argc, char **argv);

// The service window's handle stored by the running copy, or 0.
HWND FindRunningInstance();
// Allocates the running-instance memory; false (with rc 183) when another copy holds it.
BOOL CreateInstanceMemory(APIRET *rc);
// Stores the service window's handle (only if this process allocated the memory).
void PublishInstanceWindow(APIRET rc, HWND window);
// Lets go of the memory at the orderly end.
void ReleaseInstanceMemory();

// The connect mailbox, made with the running-instance memory and let go with it. A second start leaves a
// text in a free slot and gets its number (false when no copy holds the mailbox or every slot is taken);
// it gives the slot back itself when its command could not be posted.
bool LeaveConnectText(const char *text, ULONG *slot);
void ReturnConnectSlot(ULONG slot);
// The running copy takes the text out of a slot that holds one and frees the slot; false otherwise.
bool TakeConnectText(ULONG slot, char *text, size_t size);

// Stack size of every thread the program starts.
extern const unsigned long kOrvThreadStackSize;

#endif
