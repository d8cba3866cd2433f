/*
 * Runs one engine module at a time, mapped as a shared object and reached through a single entry
 * function that takes an operation code, an argument text and a place for a result pointer.
 * EngineLoad has to succeed first: it maps the module, fills g_engine and issues Start. The
 * routines in txe then build an argument and go through EngineCall, which checks that an engine is
 * loaded, to CallEntry, which copies the texts in and out. Requests that start work pass their
 * code through Store for ReturnCodeText; queries such as Completion and Progress do not, so
 * polling leaves that code alone.
 */
#include "gateway/call/engine_if.h"

#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/text.h"
#include "txe/txe_abi.h"
#include "platform/bios/bios.h"
#include "platform/dos/dos.h"

namespace gateway::call {

namespace {

// The engine's own stack once lay in the 640 bytes behind the argument text;
// here the area only carries the argument.
struct EngineState {
  void* module = nullptr;
  TxeEntryFn entry = nullptr;
  // Passed to the engine on every request, so it is in place before Start and is freed after
  // dlclose.
  std::unique_ptr<char[]> argument_area;
  // Set once Start has been accepted; until then the pointers above may be filled in, yet
  // EngineCall still refuses requests.
  bool loaded = false;
  uint32_t image_size = 0;
  // ReleaseModule leaves this and load_detail as they are, so a failed load can still be explained
  // afterwards.
  int16_t last_return_code = 0;
  std::string load_detail;
};

EngineState g_engine;

char g_progress_text[kProgressTextSize];
int16_t g_progress_code = 0;
char g_sender_text[kSenderTextSize];
char g_subject_text[kSubjectTextSize];
char g_message_id_text[kMessageIdTextSize];

constexpr char kUnknownCompletion[] = "Unknown completion code (NNN).";
// sizeof counts the terminating zero, so the -1 gives 25, the index of the first N.
constexpr std::size_t kUnknownDigitsAt = sizeof("Unknown completion code (") - 1;
char g_unknown_text[sizeof(kUnknownCompletion)];

// Indexed by the return code itself, so the order is the mapping: code 12 gives "Arguments too
// long." ReturnCodeText repeats the count 20 as its bound.
const char* const kReturnCodeTexts[20] = {
    "Operation proceeding.",
    "System Error #1.",
    "TXE busy:  Operation cannot be accepted.",
    "Request invalid in current context.",
    "Argument error.",
    "System error #5.",
    "Disconnected from MCI Mail.",
    "System error #7.",
    "System Error #8.",
    "System Error #9.",
    "Invalid operation code.",
    "Required argument missing.",
    "Arguments too long.",
    "Invalid argument keyword.",
    "Invalid argument value.",
    "No MCI Username configured.",
    "No MCI Password configured.",
    "No telephone number configured.",
    "Insufficient allocatable memory available.",
    "Problem opening or reading overlay file.",
};
constexpr char kInvalidReturnCode[] = "Invalid return code.  Possible system error.";

// A code of 0 ends the search and so can never have a text of its own: CompletionCodeText(0) gives
// "Unknown completion code (000)."
struct CompletionEntry {
  int code;
  const char* text;
};
// Searched from the first pair; ended by the pair with code 0.
const CompletionEntry kCompletionTexts[] = {
    {kCompletionOk, "Operation completed successfully."},
    {kCompletionNoMessages, "No messages waiting in the MCI Inbox."},
    {kCompletionConnectionLost, "Physical connection lost."},
    {kCompletionMnpRefused, "MNP link refused."},
    {kCompletionMnpTimeout, "MNP link establishment timed out."},
    {kCompletionMnpDisconnected, "MNP link disconnected remotely."},
    {kCompletionMnpLineErrors, "MNP link abandoned due to excessive line errors."},
    {kCompletionMnpProtocolViolation, "MNP link terminated due to protocol violation."},
    {kCompletionOverrun, "Overrun or input-buffer-overflow error."},
    {kCompletionComPortFailed, "COM port not installed or inoperative."},
    {kCompletionTimeout, "Session abandoned due to communication timeout."},
    {kCompletionChecksumErrors, "Session abandoned due to excessive checksum errors."},
    {kCompletionCommConfig, "Error in configuration data for communications."},
    {kCompletionAllBusy, "All numbers are busy/engaged."},
    {kCompletionNoCarrier, "No dialtone, no carrier, or similar condition."},
    {kCompletionProtocolViolation, "Session abandoned due to MEP2 protocol violation."},
    {kCompletionFileNotFound, "File not found."},
    {kCompletionPathNotFound, "Path not found."},
    {kCompletionNoHandles, "No file handles available."},
    {kCompletionAccessDenied, "Access denied."},
    {kCompletionDiskFull, "Disk full."},
    {kCompletionInvalidDrive, "Invalid drive."},
    {kCompletionNotSameDevice, "Cannot rename to another device."},
    {kCompletionDriveNotReady, "Drive not ready."},
    {kCompletionNotAvailable, "MCI Mail not available."},
    {kCompletionLoginFailed, "Login failed."},
    {kCompletionTokenRefused, "Login failed: no OAuth2 access token (see the call log)."},
    {kCompletionSequenceError, "Sequence error."},
    {kCompletionSelectorRejected, "Message Selector rejected by MCI Mail."},
    {kCompletionEnvelopeRejected, "Envelope rejected by MCI Mail."},
    {kCompletionEnvelopeRefused, "Envelope refused by the mail server; its sender is told."},
    {kCompletionUnanticipated, "Unanticipated MCI failure/rejection."},
    {kCompletionAborted, "Operation aborted."},
    {0, nullptr},
};

// The engine's codes are 16-bit values; a wider value is held at the nearest
// 16-bit one rather than wrapped (a wrap could turn garbage into 0, "accepted").
int16_t Narrow(int value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

// The engine resolves every DOS path it is given through the gateway's DOS
// world, drive table and current directory included.  Called from the
// engine's worker thread too; dos::ResolvePath is safe for that.
int ResolveForEngine(const char* dos_path, char* host_path, size_t host_path_size) {
  if (dos_path == nullptr || host_path == nullptr || host_path_size == 0) {
    return dos::kErrInvalidParameter;
  }
  host_path[0] = '\0';
  std::string host;
  uint16_t rc = dos::ResolvePath(dos_path, host);
  if (rc != dos::kOk) return rc;
  // A path is refused rather than cut, since a shortened one could name another file. Equality is
  // refused too: a 10-byte buffer holds 9 characters and the terminator.
  if (host.size() >= host_path_size) return dos::kErrPathNotFound;
  std::memcpy(host_path, host.c_str(), host.size() + 1);
  return 0;
}

const TxeHostServices kHostServices = {&ResolveForEngine};

// Passes one request to the loaded module.
int16_t CallEntry(int16_t op, const char* argument, char* result, std::size_t result_size) {
  char* area = g_engine.argument_area.get();
  // With a null argument the engine gets an empty text rather than the one left by the previous
  // request.
  area[0] = '\0';
  if (argument != nullptr) {
    std::size_t length = std::strlen(argument);
    if (length >= kArgumentAreaSize) return kRcArgumentsTooLong;
    std::memcpy(area, argument, length + 1);
  }
  const char* out = nullptr;
  int16_t rc = Narrow(g_engine.entry(op, area, &out));
  if (out != nullptr && result != nullptr && result_size > 0) {
    common::CopyText(result, result_size, out);
  }
  return rc;
}

void ReleaseModule() {
  if (g_engine.module != nullptr) dlclose(g_engine.module);
  g_engine.module = nullptr;
  g_engine.entry = nullptr;
  g_engine.argument_area.reset();
  g_engine.loaded = false;
  g_engine.image_size = 0;
}

// Checks the file through the DOS layer (it must open, have a length and
// read), then maps it as a shared object by its host path.
int16_t LoadModule(const char* name) {
  dos::Handle h = dos::kNoHandle;
  if (dos::Open(name, dos::kModeReadShared, &h) != dos::kOk) return kRcOverlayFile;
  uint64_t length = 0;
  // The position goes back to the start after measuring, as the trial read below would otherwise
  // begin at the end and get nothing.
  bool readable = dos::Seek(h, 0, dos::kSeekEnd, &length) == dos::kOk && length > 0 &&
                  dos::Seek(h, 0, dos::kSeekStart, nullptr) == dos::kOk;
  if (readable) {
    char head[64];
    std::size_t got = 0;
    readable = dos::Read(h, head, sizeof(head), &got) == dos::kOk && got > 0;
  }
  dos::Close(h);
  if (!readable) return kRcOverlayFile;

  // For a 1000-byte file, 1000 + 896 + 15 is 1911, and clearing the low four bits gives 1904. The
  // sum is made in 64 bits and then held at UINT32_MAX.
  uint64_t image = (length + 896 + 15) & ~uint64_t{15};
  uint32_t image_size = image > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(image);

  // Allocated before dlopen, so running out of memory leaves no module to close; nothrow turns the
  // failure into a return code. On the early returns below the area frees itself.
  std::unique_ptr<char[]> area(new (std::nothrow) char[kArgumentAreaSize]);
  if (!area) return kRcNoMemory;

  std::string host;
  if (dos::ResolvePath(name, host) != dos::kOk || host.empty()) return kRcOverlayFile;
  // A name without a slash would send dlopen searching the library path.
  if (host[0] != '/') host = "./" + host;
  // Drops any older error, so that the text read below belongs to this dlopen.
  dlerror();
  void* module = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    g_engine.load_detail = why != nullptr ? why : "dlopen failed";
    return kRcOverlayFile;
  }
  auto entry = reinterpret_cast<TxeEntryFn>(dlsym(module, TXE_ENTRY_SYMBOL));
  auto set_host = reinterpret_cast<TxeSetHostFn>(dlsym(module, TXE_SET_HOST_SYMBOL));
  // The one entry point is required; the host services are offered to a
  // module that asks for them (without, it reads paths on the host itself).
  if (entry == nullptr) {
    g_engine.load_detail = "entry point " TXE_ENTRY_SYMBOL " not found";
    dlclose(module);
    return kRcOverlayFile;
  }
  if (set_host != nullptr) set_host(&kHostServices);

  // CallEntry works from g_engine, so everything must be stored there before Start can be issued.
  // If Start is refused, ReleaseModule takes it all out again.
  g_engine.module = module;
  g_engine.entry = entry;
  g_engine.argument_area = std::move(area);
  g_engine.image_size = image_size;
  int16_t rc = CallEntry(kOpStart, nullptr, nullptr, 0);
  if (rc != kRcProceeding) {
    ReleaseModule();
    return rc;
  }
  g_engine.loaded = true;
  return rc;
}

int16_t Store(int16_t rc) {
  g_engine.last_return_code = rc;
  return rc;
}

}  // namespace

// The old engine goes before the new file is looked at, so a failed load leaves none. The code
// stored by the unload is overwritten by that of the load.
int16_t EngineLoad(const char* path) {
  if (g_engine.loaded) EngineUnload();
  g_engine.load_detail.clear();
  const char* name = (path != nullptr && path[0] != '\0') ? path : "TXE.COM";
  return Store(LoadModule(name));
}

// The module is released whatever Stop returns, so a nonzero code does not mean that the engine is
// still there.
int16_t EngineUnload() {
  if (!g_engine.loaded) return Store(kRcSystemError1);
  int16_t rc = CallEntry(kOpStop, nullptr, nullptr, 0);
  ReleaseModule();
  return Store(rc);
}

int16_t EngineCall(int16_t op, const char* argument, char* result, std::size_t result_size) {
  if (!g_engine.loaded) return kRcInvalidContext;
  return CallEntry(op, argument, result, result_size);
}

bool EngineLoaded() { return g_engine.loaded; }
int16_t LastReturnCode() { return g_engine.last_return_code; }
uint32_t EngineImageSize() { return g_engine.image_size; }
const char* EngineLoadDetail() { return g_engine.load_detail.c_str(); }

namespace txe {

int16_t Configure(const char* file_name) { return Store(EngineCall(kOpConfigure, file_name, nullptr, 0)); }
int16_t Connect() { return Store(EngineCall(kOpConnect, nullptr, nullptr, 0)); }
int16_t Disconnect() { return Store(EngineCall(kOpDisconnect, nullptr, nullptr, 0)); }
int16_t SendEnvelope(const char* path) { return Store(EngineCall(kOpSendEnvelope, path, nullptr, 0)); }
int16_t SendText(const char* path) { return Store(EngineCall(kOpSendText, path, nullptr, 0)); }
int16_t SendAttachment(const char* path) { return Store(EngineCall(kOpSendAttachment, path, nullptr, 0)); }
int16_t Dispatch() { return Store(EngineCall(kOpDispatch, nullptr, nullptr, 0)); }

int16_t Receive(const char* base_path, int16_t folder, const char* extra) {
  if (base_path == nullptr) base_path = "";
  if (extra == nullptr) extra = "";
  // The 17 is the longest addition: 16 characters for " Folder=(OUTBOX)" and one separator before
  // extra. It is charged whatever the folder, so lengths of 60 and 50 just fit (127), while 60 and
  // 51 are refused.
  if (std::strlen(base_path) + std::strlen(extra) + 17 > 127) return Store(kRcArgumentsTooLong);
  const char* folder_name = folder == kFolderOutbox ? "OUTBOX" : folder == kFolderDesk ? "DESK" : nullptr;
  std::string argument = base_path;
  if (folder_name != nullptr) {
    argument += " Folder=(";
    argument += folder_name;
    argument += ")";
  }
  if (extra[0] != '\0') {
    // With base "IN" and extra "X" the argument is "IN Folder=(DESK),X" for the desk folder and
    // "IN X" without a folder.
    argument += folder_name != nullptr ? ',' : ' ';
    argument += extra;
  }
  return Store(EngineCall(kOpReceive, argument.c_str(), nullptr, 0));
}

int16_t VerifyAddress(const char* request_path, const char* answer_path) {
  if (request_path == nullptr) request_path = "";
  if (answer_path == nullptr) answer_path = "";
  // The 1 is the space between the paths: 60 + 66 + 1 = 127 still fits.
  if (std::strlen(request_path) + std::strlen(answer_path) + 1 > 127) return Store(kRcArgumentsTooLong);
  std::string argument = std::string(request_path) + " " + answer_path;
  return Store(EngineCall(kOpVerifyAddress, argument.c_str(), nullptr, 0));
}

const char* Progress() {
  // The buffer is both argument and result; cleared, it sends an empty argument and cannot show
  // the last line again when no text comes.
  g_progress_text[0] = '\0';
  g_progress_code = EngineCall(kOpProgress, g_progress_text, g_progress_text, sizeof(g_progress_text));
  std::size_t n = std::strlen(g_progress_text);
  // The line feed is taken off first because it stands last. An 18-character prefix with "Sending"
  // and CR LF is 27 long, is cut to 25, and "Sending" is returned.
  if (n > 0 && g_progress_text[n - 1] == '\n') g_progress_text[--n] = '\0';
  if (n > 0 && g_progress_text[n - 1] == '\r') g_progress_text[--n] = '\0';
  // The engine's progress lines begin with an 18-character prefix not shown.
  if (n <= 18) return "";
  return g_progress_text + 18;
}

int16_t ProgressCode() { return g_progress_code; }

int16_t Completion() { return EngineCall(kOpCompletion, nullptr, nullptr, 0); }
int16_t Abort() { return EngineCall(kOpAbort, nullptr, nullptr, 0); }

const char* MessageId() {
  EngineCall(kOpMessageId, g_message_id_text, g_message_id_text, sizeof(g_message_id_text));
  return g_message_id_text;
}

const char* Sender() {
  g_sender_text[0] = '\0';
  EngineCall(kOpSender, g_sender_text, g_sender_text, sizeof(g_sender_text));
  return g_sender_text;
}

const char* Subject() {
  g_subject_text[0] = '\0';
  EngineCall(kOpSubject, g_subject_text, g_subject_text, sizeof(g_subject_text));
  return g_subject_text;
}

}  // namespace txe

const char* ReturnCodeText() {
  int16_t rc = g_engine.last_return_code;
  if (rc >= 0 && rc < 20) return kReturnCodeTexts[rc];
  return kInvalidReturnCode;
}

// The fallback lies in one shared buffer, so a second unknown code changes the text returned for
// the first. Texts from the table are constants and stay.
const char* CompletionCodeText(int code) {
  for (const CompletionEntry* e = kCompletionTexts; e->code != 0; ++e) {
    if (e->code == code) return e->text;
  }
  // Only the last three decimal digits are shown; a negative code shows the
  // digits of its magnitude.
  unsigned magnitude = code < 0 ? 0u - static_cast<unsigned>(code) : static_cast<unsigned>(code);
  std::memcpy(g_unknown_text, kUnknownCompletion, sizeof(kUnknownCompletion));
  // 1234 gives the digits 2, 3 and 4, so "(234)"; -7 gives "(007)".
  g_unknown_text[kUnknownDigitsAt] = static_cast<char>('0' + magnitude / 100 % 10);
  g_unknown_text[kUnknownDigitsAt + 1] = static_cast<char>('0' + magnitude % 100 / 10);
  g_unknown_text[kUnknownDigitsAt + 2] = static_cast<char>('0' + magnitude % 10);
  return g_unknown_text;
}

const char* CompletionText() { return CompletionCodeText(txe::Completion()); }

int16_t PollCompletion(int abort_key) {
  for (;;) {
    int16_t code = txe::Completion();
    if (code != kCompletionRunning) return code;
    // Abort does not end the loop: polling goes on until Completion gives another code. Without a
    // loaded engine Completion returns kRcInvalidContext, which ends the loop at once.
    if (abort_key != 0 && bios::KeyWaiting() && bios::ReadKey() == abort_key) txe::Abort();
    bios::Idle();
  }
}

#ifdef PNMCI_TEST_HOOKS
// The unload comes first, since it issues Stop and stores a return code that the lines after it
// must wipe.
void ResetEngineForTests() {
  if (g_engine.loaded) EngineUnload();
  ReleaseModule();
  g_engine.last_return_code = 0;
  g_engine.load_detail.clear();
  g_progress_text[0] = '\0';
  g_progress_code = 0;
  g_sender_text[0] = '\0';
  g_subject_text[0] = '\0';
  g_message_id_text[0] = '\0';
}
#endif

}  // namespace gateway::call
