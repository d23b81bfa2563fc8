// The devices every simulated board carries, in the order the board asks them
// about a port. A new device (the SMI flash service, ...) is added here.
#ifndef TORLEK_SIM_DEVICES_H
#define TORLEK_SIM_DEVICES_H

#include <memory>
#include <vector>

#include "sim/device.h"

namespace torlek::sim {

std::vector<std::unique_ptr<Device>> MakeBoardDevices();
// The resident drivers DOS loads (the XMS driver, the expanded-memory
// manager): installed after DOS, so they can hook its interrupts.
std::vector<std::unique_ptr<Device>> MakeDriverDevices();

}  // namespace torlek::sim

#endif
