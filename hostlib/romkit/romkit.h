// ROM image builder: writes BIOS images of the layout TORLEK reads (the
// "KYRBIOSC0800" header, a chain of modules with 32-bit sums, the ROM ID in the
// boot-block range, the "MEINFO" record, the setup module with its CMOS
// defaults tables, chosen contents for regions) from a short JSON description.
#ifndef TORLEK_ROMKIT_H
#define TORLEK_ROMKIT_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torlek::romkit {

struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compresses bytes into the 8-byte header + -lh5- stream form of a compressed
// module's data. The ROM tool installs the project's encoder here.
using Compressor = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;

// Builds the image the description asks for; throws BuildError naming the
// field at fault.
std::vector<uint8_t> Build(const nlohmann::json& description, const Compressor& compress = nullptr);

// The 212-byte CMOS defaults table a setup module carries, made from a seed.
std::vector<uint8_t> DefaultsTable(uint32_t seed);

// Pointer encodings of the module chain.
void PutPointer(std::vector<uint8_t>& img, uint32_t at, uint32_t target);
void PutEndMarker(std::vector<uint8_t>& img, uint32_t at);
// The 32-bit dword sum of len bytes at off.
uint32_t DwordSum(const std::vector<uint8_t>& img, uint32_t off, uint32_t len);

}  // namespace torlek::romkit

#endif
