// Runs a fuzz target without libFuzzer (any compiler, and under the
// sanitizers of the ordinary build): every seed file given on the command
// line, then a fixed number of inputs mutated from them with a fixed-seed
// generator, so every run checks the same inputs.
//
// Usage: fuzz_<name>_replay <count> <seed file>...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

uint64_t g_state = 0x9E3779B97F4A7C15ull;

uint64_t Next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return g_state;
}

// Bytes the parsers treat specially: line ends, separators of names, lists,
// paths and addresses, and the separator of a fuzz input's parts.
constexpr uint8_t kInteresting[] = {'\r', '\n', ' ', '\'', '-', ',', 0xFF, 0,   'M', 'c',
                                    '(',  '/',  'J', 'r',  '@', ':', '{',  '}', '\\', '"',
                                    ';',  '.',  '*', 0x1A, '~'};

std::string Mutate(std::string input) {
  const int edits = 1 + static_cast<int>(Next() % 8);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = input.empty() ? 0 : Next() % input.size();
    switch (Next() % 5) {
      case 0:  // insert a special byte
        input.insert(input.begin() + static_cast<long>(at),
                     static_cast<char>(kInteresting[Next() % sizeof kInteresting]));
        break;
      case 1:  // replace a byte
        if (!input.empty()) input[at] = static_cast<char>(Next() & 0xFF);
        break;
      case 2:  // delete a run
        if (!input.empty()) input.erase(at, 1 + Next() % 4);
        break;
      case 3:  // repeat a run
        if (!input.empty()) input.insert(at, input.substr(at, 1 + Next() % 16));
        break;
      default:  // a long run of one byte
        input.insert(at, 1 + Next() % 600,
                     static_cast<char>(kInteresting[Next() % sizeof kInteresting]));
        break;
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <count> <seed file>...\n", argv[0]);
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) seeds.emplace_back("\x00john smith\r\n\r\n\r\nbody", 22);
  for (const std::string& s : seeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  for (long i = 0; i < count; ++i) {
    const std::string input = Mutate(seeds[static_cast<std::size_t>(i) % seeds.size()]);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  std::printf("%ld inputs checked\n", count + static_cast<long>(seeds.size()));
  return 0;
}
