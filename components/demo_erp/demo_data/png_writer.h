// Minimal PNG files for the demo article pictures.
#pragma once

#include <cstdint>
#include <string>

namespace demo_erp {

// A width x height RGB picture: a solid colour with a darker diagonal band,
// enough to tell pictures apart on a client.
std::string make_png(int width, int height, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace demo_erp
