// The profile file's form. "VPRF" and a 32-bit version (1), then one record per key: application length,
// key length, value length (32-bit little-endian each), a CRC-32 over those twelve bytes and the three byte
// strings, then the strings. A reader stops at the first record that does not fit in the file, breaks the
// name and value limits (PRF_MAX_NAME, PRF_MAX_VALUE) or fails its CRC, so a damaged file gives the keys
// before the damage. Nothing here touches a file; profile.cpp reads and replaces them.
#ifndef PLATFORM_PROFILE_PRFFILE_H
#define PLATFORM_PROFILE_PRFFILE_H

#include <map>
#include <string>

namespace pmkernel {

using PrfKeys = std::map<std::string, std::string>;
using PrfStore = std::map<std::string, PrfKeys>; // application -> key -> value

// The keys of a file's bytes; a file of another form, or none, gives an empty store.
PrfStore ParseProfileFile(const std::string &buf);
// The bytes of a file that holds exactly the keys of st.
std::string SerialiseProfileFile(const PrfStore &st);

} // namespace pmkernel

#endif
