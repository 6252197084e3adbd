// Bytes written as numbers, whole frames, and hex for a failure's message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

std::vector<uint8_t> Bytes(std::initializer_list<int> values);
std::string Hex(const std::vector<uint8_t>& bytes);
// A whole frame as the tool or the device sends it.
std::vector<uint8_t> Frame(uint8_t command, const std::vector<uint8_t>& data = {});
// a, then b.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
