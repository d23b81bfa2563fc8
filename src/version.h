// The version of TORLEK: the program's sign-on and usage text, and every host
// tool's --version, take it from here.
#ifndef TORLEK_VERSION_H
#define TORLEK_VERSION_H

#define TORLEK_VERSION "1.08"

#endif
