// Runs a fuzz target without libFuzzer (any compiler, and under the
// sanitizers of the ordinary build): once for every seed file named on the
// command line.  Exits 0 when every seed ran; a fault shows as a crash or a
// sanitizer's report.
//
// Usage: <target>_replay <seed file>...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%d seeds replayed\n", argc - 1);
  return 0;
}
