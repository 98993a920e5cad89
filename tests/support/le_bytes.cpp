#include "support/le_bytes.h"

void put_u16le(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void put_u32le(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  put_u16le(bytes, offset, static_cast<uint16_t>(value));
  put_u16le(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

std::vector<uint8_t> with_u8(std::vector<uint8_t> bytes, size_t offset, uint8_t value) {
  bytes.at(offset) = value;
  return bytes;
}

std::vector<uint8_t> with_u16le(std::vector<uint8_t> bytes, size_t offset, uint16_t value) {
  put_u16le(bytes, offset, value);
  return bytes;
}

std::vector<uint8_t> with_u32le(std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
  put_u32le(bytes, offset, value);
  return bytes;
}
