// The compressed-module decoder's entry until the decoder is part of the build:
// without it, a compressed setup module yields no defaults table.
#include "sds/gogogo.h"

void Gogogo(uint32_t, uint32_t, uint32_t) {}
