// A driver for the fuzz targets without libFuzzer, so that the normal and
// the sanitizer builds (gcc) run them as tests: every file of the given
// folders (the committed seeds and the inputs of fixed findings) goes
// through the target as it is, then a fixed number of mutated copies of
// them (byte changes, bit flips, cut, doubled and moved pieces) made by a
// generator with a fixed seed, so a run is the same each time.
//
//   <target>_replay [-mutations=N] FOLDER|FILE...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct Generator {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
};

std::vector<uint8_t> Mutate(std::vector<uint8_t> bytes, Generator& g) {
  const int steps = 1 + static_cast<int>(g.Below(8));
  for (int i = 0; i < steps; ++i) {
    const size_t n = bytes.size();
    switch (g.Below(6)) {
      case 0:  // a random byte
        if (n) bytes[g.Below(n)] = static_cast<uint8_t>(g.Next());
        break;
      case 1:  // a bit flip
        if (n) bytes[g.Below(n)] ^= static_cast<uint8_t>(1u << g.Below(8));
        break;
      case 2:  // an interesting value: 0, 0xFF, 0x80, 0x7F over 1, 2, 4 or 8 bytes
        if (n) {
          static constexpr uint8_t kValues[] = {0x00, 0xFF, 0x80, 0x7F, 0x01};
          const uint8_t v = kValues[g.Below(sizeof kValues)];
          const size_t width = size_t{1} << g.Below(4), at = g.Below(n);
          for (size_t k = at; k < n && k < at + width; ++k) bytes[k] = v;
        }
        break;
      case 3:  // cut the tail
        bytes.resize(g.Below(n + 1));
        break;
      case 4: {  // copy a piece over another place
        if (n < 2) break;
        const size_t from = g.Below(n), to = g.Below(n), len = 1 + g.Below(std::min<size_t>(n - std::max(from, to), 1024));
        std::memmove(bytes.data() + to, bytes.data() + from, len);
        break;
      }
      default: {  // double a piece
        if (n == 0 || n > (4u << 20)) break;
        const size_t from = g.Below(n), len = 1 + g.Below(std::min<size_t>(n - from, 4096));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(g.Below(n)), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + len));
        break;
      }
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  long mutations = 0;
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-mutations=", 11) == 0) {
      mutations = std::strtol(argv[i] + 11, nullptr, 10);
      continue;
    }
    std::error_code error;
    if (std::filesystem::is_directory(argv[i], error)) {
      for (const auto& item : std::filesystem::directory_iterator(argv[i])) inputs.push_back(item.path());
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 2;
    }
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(seeds.back().data(), seeds.back().size());
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }
  Generator g;
  for (long i = 0; i < mutations; ++i) {
    const std::vector<uint8_t> input = Mutate(seeds[static_cast<size_t>(i) % seeds.size()], g);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu inputs and %ld mutations passed\n", seeds.size(), mutations);
  return 0;
}
