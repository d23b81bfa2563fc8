#include "sim/board/devices.h"

#include "sim/board/bios_services.h"
#include "sim/board/chipset.h"
#include "sim/board/cmos_defaults.h"
#include "sim/board/pic.h"
#include "sim/dos/xms.h"
#include "sim/board/flash_device.h"

namespace torlek::sim {

std::vector<std::unique_ptr<Device>> MakeBoardDevices() {
    std::vector<std::unique_ptr<Device>> d;
    // Devices that serve the SMI command port come first: each claims only the
    // command bytes it knows (the flash service 20h-24h on its port, the OEM
    // notifications D1h-D5h and the CMOS-defaults request 60h on B2h).
    d.push_back(std::make_unique<FlashDevice>());
    d.push_back(std::make_unique<OemNotificationDevice>());
    d.push_back(std::make_unique<CmosDefaultsDevice>());
    d.push_back(std::make_unique<CmosDevice>());
    d.push_back(std::make_unique<PowerMgmtDevice>());
    d.push_back(std::make_unique<ResetControlDevice>());
    d.push_back(std::make_unique<KeyboardControllerDevice>());
    d.push_back(std::make_unique<BiosServices>());
    d.push_back(std::make_unique<InterruptControllerDevice>());
    return d;
}

std::vector<std::unique_ptr<Device>> MakeDriverDevices() {
    std::vector<std::unique_ptr<Device>> d;
    d.push_back(std::make_unique<XmsDriver>());
    d.push_back(std::make_unique<EmsDriver>());
    return d;
}

std::vector<std::unique_ptr<Device>> MakeDevices(DosConfig dos_config, DosServices** dos_out) {
    std::vector<std::unique_ptr<Device>> devices = MakeBoardDevices();
    auto dos = std::make_unique<DosServices>(std::move(dos_config));
    if (dos_out) *dos_out = dos.get();
    devices.push_back(std::move(dos));
    for (auto& d : MakeDriverDevices()) devices.push_back(std::move(d));
    return devices;
}

std::vector<std::string> ProfileSectionsOf(const std::vector<std::unique_ptr<Device>>& devices) {
    std::vector<std::string> sections;
    for (auto& d : devices)
        if (!d->ProfileSection().empty()) sections.push_back(d->ProfileSection());
    return sections;
}

}  // namespace torlek::sim
