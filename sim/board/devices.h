// The devices every simulated board carries, in the order the board asks them
// about a port. A new device (the SMI flash service, ...) is added here.
#ifndef TORLEK_SIM_DEVICES_H
#define TORLEK_SIM_DEVICES_H

#include <memory>
#include <vector>

#include <string>

#include "sim/board/device.h"
#include "sim/dos/dos_services.h"

namespace torlek::sim {

// Every device of a board, in its order: the board's own, DOS (made with
// `dos`, and left in *dos_out), then the resident drivers DOS loads.
std::vector<std::unique_ptr<Device>> MakeDevices(DosConfig dos, DosServices** dos_out);

// The top-level profile sections these devices take ("flash", "xms", ...):
// any other unknown key of a profile is refused (sim/board/profile.h).
std::vector<std::string> ProfileSectionsOf(const std::vector<std::unique_ptr<Device>>& devices);

std::vector<std::unique_ptr<Device>> MakeBoardDevices();
// The resident drivers DOS loads (the XMS driver, the expanded-memory
// manager): installed after DOS, so they can hook its interrupts.
std::vector<std::unique_ptr<Device>> MakeDriverDevices();

}  // namespace torlek::sim

#endif
