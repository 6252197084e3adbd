// Bytes written as numbers, and shown as hex in a failure's message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

std::vector<uint8_t> Bytes(std::initializer_list<int> values);
std::string Hex(const std::vector<uint8_t>& bytes);
