// Graphics Output mode descriptions for the graphics tests.
#pragma once

#include "uefi/firmware/protocols.h"

// pixels_per_line 0: as many as the width.
inline EfiGraphicsOutputModeInformation mode_info(
    uint32_t width, uint32_t height, uint32_t format = PixelRedGreenBlueReserved8BitPerColor,
    EfiPixelBitmask masks = {}, uint32_t pixels_per_line = 0) {
  EfiGraphicsOutputModeInformation info{};
  info.HorizontalResolution = width;
  info.VerticalResolution = height;
  info.PixelFormat = static_cast<EfiGraphicsPixelFormat>(format);
  info.PixelInformation = masks;
  info.PixelsPerScanLine = pixels_per_line != 0 ? pixels_per_line : width;
  return info;
}
