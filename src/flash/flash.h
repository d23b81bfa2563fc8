// The program driver's topics, gathered for the modules that use several:
// errors and exit (exit.h), progress lines (progress.h), the CMOS defaults
// request (lnreq.h), the ROM file (romfile.h), the staged image (image.h) and
// the save of the flash (savefile.h). The phases of an update (staging,
// checksums, the flash passes) are in phases.h.
#ifndef TORLEK_FLASH_H
#define TORLEK_FLASH_H

#include "cmdline.h"
#include "errcode.h"
#include "flash/exit.h"
#include "flash/image.h"
#include "flash/lnreq.h"
#include "flash/progress.h"
#include "flash/romfile.h"
#include "flash/savefile.h"
#include "flashifc.h"
#include "platform.h"
#include "rt/rt.h"

#endif
