// The smallest engine module: the one entry point and no host services.
// Every request proceeds and gives no result text.
extern "C" __attribute__((visibility("default"))) int TxeEntry(int, const char*, const char** result) {
  if (result != nullptr) *result = nullptr;
  return 0;
}
