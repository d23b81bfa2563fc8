// Saving the flash to a file (/O).
#ifndef TORLEK_FLASH_SAVEFILE_H
#define TORLEK_FLASH_SAVEFILE_H

void SaveFlashToFile(void);

#endif
