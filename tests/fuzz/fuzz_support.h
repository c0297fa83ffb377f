// Shared by the fuzz targets: an input is opened as an image held in
// memory; scan logs and recovered files go to a private folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "device/sector_device.h"
#include "platform/paths.h"

namespace mendwell::fuzz {

// The private folder of this process (also the per-user data folder, so
// scan logs stay inside it).
inline const std::string& WorkFolder() {
  static const std::string folder = [] {
    std::string f = "/tmp/mendwell-fuzz-" + std::to_string(::getpid());
    CreateDirectories(f);
    ::setenv("XDG_DATA_HOME", f.c_str(), 1);
    return f;
  }();
  return folder;
}

// Opens the input as a memory-backed device.
inline Status OpenInputDevice(SectorDevice& device, const uint8_t* data, size_t size) {
  return OpenMemoryDevice(device, std::make_shared<const std::vector<uint8_t>>(data, data + size));
}


}  // namespace mendwell::fuzz
