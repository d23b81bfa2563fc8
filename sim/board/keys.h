// The --keys text: the bytes the keyboard delivers, with the escapes \r, \n,
// \t, \\, \e (Esc) and \xNN.
#ifndef TORLEK_SIM_KEYS_H
#define TORLEK_SIM_KEYS_H

#include <string>

namespace torlek::sim {

// False (and `error` set) for an unknown or incomplete escape.
bool ParseKeys(const std::string& text, std::string* bytes, std::string* error);

}  // namespace torlek::sim

#endif
