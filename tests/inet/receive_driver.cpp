// tests/inet/receive_driver: one call of an engine module that only
// receives, the way the gateway's call driver does it: Start, Configure
// (DEFAULT.MCF in the current folder), Connect, Receive into SPOOL under
// the next free eight-digit name until nothing waits, Disconnect, Stop.
//
//   receive_driver MODULE SPOOL_FOLDER
// Exit status: 0 the call ran to its end; 2 a request failed (the code is
// printed); 1 bad arguments or the module not loaded.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "txe/txe_abi.h"

namespace {

TxeEntryFn g_entry = nullptr;

int Wait() {
  for (int i = 0; i < 120000; ++i) {
    int code = g_entry(kOpCompletion, "", nullptr);
    if (code >= 100) return code;
    usleep(1000);
  }
  return 210;
}

bool Taken(const std::string& folder, const std::string& base) {
  bool taken = false;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(base, 0) == 0) taken = true;
    closedir(d);
  }
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) return 1;
  g_entry = reinterpret_cast<TxeEntryFn>(dlsym(module, TXE_ENTRY_SYMBOL));
  if (!g_entry) return 1;
  const std::string spool = argv[2];
  if (g_entry(kOpStart, "", nullptr) != 0) return 2;
  g_entry(kOpConfigure, "DEFAULT.MCF", nullptr);
  if (int code = Wait(); code != 100) return std::printf("configure %d\n", code), 2;
  if (g_entry(kOpConnect, "", nullptr) != 0) return 2;
  if (int code = Wait(); code != 100) return std::printf("connect %d\n", code), 2;
  unsigned counter = 0;
  for (;;) {
    char base[16];
    do std::snprintf(base, sizeof base, "%08X", counter++);
    while (Taken(spool, base));
    if (g_entry(kOpReceive, (spool + "/" + base).c_str(), nullptr) != 0) return 2;
    int code = Wait();
    if (code == 110) break;
    if (code != 100) return std::printf("receive %d\n", code), 2;
  }
  g_entry(kOpDisconnect, "", nullptr);
  Wait();
  g_entry(kOpStop, "", nullptr);
  return 0;
}
