// gateway/call/engine_if: the gateway's side of the TXE engine module.
//
// The engine (TXE.COM in the current directory, installed as a copy of
// PNMCI.OVR) is a shared object.  EngineLoad opens it with dlopen by its host
// path, resolves its entry point TxeEntry and its host hook TxeSetHost
// (txe/txe_abi.h), hands it the gateway's DOS path resolution and issues
// Start.  Every request returns at once with a return code (0 = the operation
// now runs inside the engine); the gateway then polls Completion until it
// gives a code other than 0.
//
// Routines:
//  * EngineLoad(path or null): 0 when loaded and started; 19 when the file is
//    missing, unreadable or empty, when dlopen refuses it or when it lacks one
//    of the two entry points; 18 when the argument area cannot be allocated;
//    otherwise the return code of Start (nothing stays loaded).  An engine
//    already loaded is stopped and unloaded first.
//  * EngineUnload(): the return code of Stop, or 1 when nothing is loaded.
//  * EngineCall(op, argument, result, size): the return code.  The argument
//    text (null: none) is copied into the engine's argument area first; a
//    result text the engine delivers is copied into result (when given), cut
//    to size - 1 bytes, so result may be the argument's own buffer.  When the
//    engine delivers none, result is left as it was.  An argument longer than
//    the 639 bytes of the argument area is refused with 12, and any request
//    without a loaded engine with 3; the engine is not called then.
//  * One routine per request in namespace txe; those marked "stores" keep
//    their return code as the last return code.
//  * ReturnCodeText(), CompletionText(), PollCompletion(abort key).
//
// The texts returned point into this module's buffers and stay valid until
// the same request is issued again.  Nothing here logs or ends the pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "txe/txe_abi.h"

namespace gateway::call {

// Operation codes of the requests: TxeOp of the binding (the gateway issues
// every one but kOpStatistics).
using EngineOp = TxeOp;

// One request: an operation code with an optional argument text.
struct EngineRequest {
  EngineOp op;
  const char* argument;  // null: none
};

// Return codes, completion codes and the sizes of the result texts: in
// txe/txe_abi.h.  The gateway's own argument buffer:
constexpr std::size_t kArgumentBufferSize = 128;

// Folder codes of Receive.
enum : int16_t { kFolderNone = 111, kFolderOutbox = 222, kFolderDesk = 333 };

int16_t EngineLoad(const char* path);
int16_t EngineUnload();
int16_t EngineCall(int16_t op, const char* argument, char* result, std::size_t result_size);
inline int16_t EngineCall(const EngineRequest& request) {
  return EngineCall(request.op, request.argument, nullptr, 0);
}

bool EngineLoaded();
// The last return code stored by a load, unload or storing request.
int16_t LastReturnCode();
// Engine file size + 896, rounded up to a multiple of 16, of the loaded
// engine (0 when none).  Kept for the record: a shared object is not bound by
// the 64 KB image limit of the module file, so no limit is applied.
uint32_t EngineImageSize();
// dlopen's explanation of the last load that it refused (empty otherwise).
const char* EngineLoadDetail();

namespace txe {

int16_t Configure(const char* file_name);   // stores
int16_t Connect();                          // stores
int16_t Disconnect();                       // stores
int16_t SendEnvelope(const char* path);     // stores
int16_t SendText(const char* path);         // stores
int16_t SendAttachment(const char* path);   // stores
int16_t Dispatch();                         // stores
// Argument: base path, then " Folder=(OUTBOX|DESK)" unless the folder code is
// 111 (any unknown code counts as 111), then a separator and the extra text
// when it is not empty.  12 when base + extra + 17 exceeds 127.  Stores.
int16_t Receive(const char* base_path, int16_t folder, const char* extra);
// 12 when the two lengths + 1 exceed 127; else "request answer".  Stores.
int16_t VerifyAddress(const char* request_path, const char* answer_path);
// The progress text without its line end and its 18-character prefix (empty
// when it is 18 characters or fewer).  The return code is the progress code.
const char* Progress();
int16_t ProgressCode();
// 0 while the operation runs, then its completion code.
int16_t Completion();
int16_t Abort();
// Issued with the message id buffer as it stands (not cleared).
const char* MessageId();
const char* Sender();
const char* Subject();

}  // namespace txe

// The text of the last return code (0..19), or "Invalid return code.
// Possible system error." for any other value.
const char* ReturnCodeText();
// Issues one Completion request and describes the code it returns; an
// unknown code gives "Unknown completion code (NNN)." with its last three
// decimal digits.
const char* CompletionText();
// The text of a completion code, without issuing a request.
const char* CompletionCodeText(int code);
// Issues Completion until it returns a code other than 0 and returns that
// code, yielding the processor between polls.  When abort_key is not 0 and
// that key is pressed, issues Abort.
int16_t PollCompletion(int abort_key);

#ifdef PNMCI_TEST_HOOKS
// Forgets the engine state (unloading a loaded engine) and the result texts.
// For tests.
void ResetEngineForTests();
#endif

}  // namespace gateway::call
