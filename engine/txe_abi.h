// engine/txe_abi: the binding between the Gateway program and the engine
// module.  The module (PNMCI.OVR, installed as TXE.COM) is a shared object with
// one C entry point; the gateway loads it with dlopen and calls it with an
// operation code and an argument text, the way the DOS program called into the
// loaded image with AX and SI.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Performs one request.  argument: the NUL-terminated argument text (an empty
// text when the request has none), at most 639 bytes.  On return, *result
// points at a NUL-terminated result text owned by the engine (valid until the
// next call), or is null when the request delivers none.  Returns the return
// code (0 = "Operation proceeding.").
typedef int (*TxeEntryFn)(int operation, const char* argument, const char** result);

#define TXE_ENTRY_SYMBOL "TxeEntry"
int TxeEntry(int operation, const char* argument, const char** result);

#ifdef __cplusplus
}
#endif
