// Names in the user profile that more than one server library reads: the application of every server
// key, and the keys read outside the settings store (the password, by the password tool; the log's, at
// start-up before the settings are loaded). The settings store keeps the table of all other keys.
#ifndef ORVKEYS_H
#define ORVKEYS_H

// Profile application of every server key.
#define ORV_PROFILE_APP "Vantrel"
// The administrator's key that forbids the properties dialog: the word and three blanks.
#define ORV_KEY_ALLOWPROPERTIES "AllowProperties   "
// The password in its 8-byte stored form.
#define ORV_KEY_PASSWORD "Password"
// The log: level, file name, append instead of rotate, and whether to write a file at all.
#define ORV_KEY_LOGLEVEL "LogLevel"
#define ORV_KEY_LOGFILENAME "LogFilename"
#define ORV_KEY_LOGAPPEND "LogAppend"
#define ORV_KEY_LOGGING "Logging"

#endif
