// Fuzz target: the relation-file parser. Whatever it keeps of damaged text
// must format and parse back to the same index.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/result_store.h"

using namespace mendwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto index = ParseRelations(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = FormatRelations(index);
  if (ParseRelations(text) != index) std::abort();
  return 0;
}
