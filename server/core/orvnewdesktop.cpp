// The server's desktop: the PM screen of this workstation.
#include "orvdesktop.h"

orvDesktop *orvCreateDesktop() { return new orvDesktop; }
