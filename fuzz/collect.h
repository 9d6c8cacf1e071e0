// A plain io::Writer that keeps every piece it is given, one Write per piece: the minifier
// fuzz targets run their input through the registry's stream adapter (M::MinifyStream) into
// it and compare what it collects with the bytes of the direct run into a buffer::Writer.
#pragma once

#include <cstdint>
#include <string>

#include "lexkit/io.h"

namespace fuzz {

struct Collect : lexkit::io::Writer {
  std::string got;
  lexkit::io::WriteResult Write(const uint8_t* p, size_t n) override {
    got.append(reinterpret_cast<const char*>(p), n);
    return {n, lexkit::Err()};
  }
};

}  // namespace fuzz
