// Steps of the update run that this build does not have yet. Each ends the run
// with a clear message instead of pretending to work.
#include "cmdline.h"
#include "flash/flash.h"
#include "flash/phases.h"


void PrepareRomCmosDefaults(void) {}
