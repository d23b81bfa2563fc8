// Checks that the staged image holds exactly what the validated ROM file held,
// before anything is erased.
#ifndef TORLEK_FLASH_IMAGECHECK_H
#define TORLEK_FLASH_IMAGECHECK_H

// The reopened ROM file still has the size the validation accepted; ends the
// run with the file-read error otherwise.
void CheckReopenedRomFile(void);

// Every block of the table lies wholly inside the staged image, and (unless /X)
// the image's boot-block range holds the ROM ID as the validation found it in
// the file; ends the run with the file-read error otherwise.
void CheckStagedImage(void);

#endif
