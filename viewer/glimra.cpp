// Glimra, the Vantrel viewer.
#include "glimrawin.h"

int main(int argc, char **argv) { return glimra::GlimraMain(argc, argv); }
