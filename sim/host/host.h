// The host build's machine primitives (platform.h) run on the Machine attached
// here. When the run ends inside a primitive (the program exits, resets the
// board, faults), `finish` is called; it completes the run and ends the process.
#ifndef TORLEK_SIM_HOST_H
#define TORLEK_SIM_HOST_H

namespace torlek::sim {

class Machine;

using HostFinish = void (*)();  // must not return

void AttachHostMachine(Machine* machine, HostFinish finish);
Machine* HostMachine();

}  // namespace torlek::sim

#endif
