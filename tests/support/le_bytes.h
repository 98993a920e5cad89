// Little-endian fields of a file's bytes, as the BMP, PCX and Targa
// writers lay out their headers and as tests overwrite them to make a
// header lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Writes the field at offset, which the bytes must already hold.
void put_u16le(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void put_u32le(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

// A copy of the bytes with one field or byte set.
std::vector<uint8_t> with_u8(std::vector<uint8_t> bytes, size_t offset, uint8_t value);
std::vector<uint8_t> with_u16le(std::vector<uint8_t> bytes, size_t offset, uint16_t value);
std::vector<uint8_t> with_u32le(std::vector<uint8_t> bytes, size_t offset, uint32_t value);
