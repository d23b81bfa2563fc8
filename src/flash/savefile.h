// Saving the flash to a file (/S).
#ifndef TORLEK_FLASH_SAVEFILE_H
#define TORLEK_FLASH_SAVEFILE_H

void SaveFlashToFile(void);

#endif
