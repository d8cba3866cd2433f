// txe/txe_abi: the binding between the Gateway program and the engine
// module.  The module (PNMCI.OVR, installed as TXE.COM) is a shared object with
// one entry point for requests; the gateway loads it with dlopen and calls it
// with an operation code and an argument text, the way the DOS program called
// into the loaded image with AX and SI.
//
// Paths in arguments are DOS paths of the gateway (X:\SPOOL\0000001A,
// 00000001.ENV).  The DOS program's engine reached files through the DOS of
// the process that loaded it; here the gateway hands the module its DOS
// services once after loading (TxeSetHost, when the module exports it), and
// the engine resolves every path through them.  Without them (a module used on its own) a path is a
// host path relative to the working directory, with '\' read as '/'.
#pragma once

#include <stddef.h>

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

// Services of the loading process.  resolve_path turns a DOS path (absolute,
// or relative to the DOS current directory) into a host path; returns 0 or a
// DOS error code.  Called from the engine's worker thread as well, so the
// function must be safe to call while the gateway polls.
typedef struct TxeHostServices {
  int (*resolve_path)(const char* dos_path, char* host_path, size_t host_path_size);
} TxeHostServices;
typedef void (*TxeSetHostFn)(const TxeHostServices* services);
#define TXE_SET_HOST_SYMBOL "TxeSetHost"
void TxeSetHost(const TxeHostServices* services);

#ifdef __cplusplus
}

#include <cstdint>

// Operation codes of the requests, for both sides of the binding (the
// engine-protocol notes describe each).
enum TxeOp : int16_t {
  kOpStart = 0,
  kOpStop = 1,
  kOpConfigure = 3,
  kOpConnect = 4,
  kOpDisconnect = 5,
  kOpSendEnvelope = 7,
  kOpSendText = 8,
  kOpSendAttachment = 9,
  kOpDispatch = 10,
  kOpReceive = 11,
  kOpProgress = 12,
  kOpCompletion = 13,
  kOpAbort = 14,
  kOpMessageId = 15,
  kOpSender = 21,
  kOpSubject = 22,
  kOpVerifyAddress = 24,
  kOpStatistics = 99,  // the bundled engine's own: counters of the call, for benchmarks
};
// Return codes of the requests.  The engine gives 0, 2, 3, 6, 10-17 and the
// codes of a failed start; the gateway's side of the binding gives 1, 12, 18
// and 19 itself (engine_if.h tells when).
enum TxeReturnCode : int16_t {
  kRcProceeding = 0,
  kRcSystemError1 = 1,
  kRcBusy = 2,
  kRcInvalidContext = 3,
  kRcDisconnected = 6,
  kRcInvalidOp = 10,
  kRcMissingArgument = 11,
  kRcArgumentsTooLong = 12,
  kRcInvalidValue = 14,
  kRcNoUsername = 15,
  kRcNoPassword = 16,
  kRcNoNumber = 17,
  kRcNoMemory = 18,
  kRcOverlayFile = 19,
};

// Completion codes of the operations (the gateway's CompletionText has the
// text of each).  0 means the operation still runs.
enum CompletionCode : int16_t {
  kCompletionRunning = 0,
  kCompletionOk = 100,
  kCompletionNoMessages = 110,
  kCompletionConnectionLost = 200,
  kCompletionMnpRefused = 201,
  kCompletionMnpTimeout = 202,
  kCompletionMnpDisconnected = 203,
  kCompletionMnpLineErrors = 204,
  kCompletionMnpProtocolViolation = 205,
  kCompletionOverrun = 206,
  kCompletionComPortFailed = 207,
  kCompletionTimeout = 210,
  kCompletionChecksumErrors = 211,
  kCompletionCommConfig = 213,
  kCompletionAllBusy = 214,
  kCompletionNoCarrier = 215,
  kCompletionProtocolViolation = 220,
  kCompletionFileNotFound = 302,
  kCompletionPathNotFound = 303,
  kCompletionNoHandles = 304,
  kCompletionAccessDenied = 305,
  kCompletionDiskFull = 308,
  kCompletionInvalidDrive = 315,
  kCompletionNotSameDevice = 317,
  kCompletionDriveNotReady = 321,
  kCompletionNotAvailable = 400,
  kCompletionLoginFailed = 401,
  kCompletionTokenRefused = 402,  // no OAuth2 access token for the log-in
  kCompletionSequenceError = 410,
  kCompletionSelectorRejected = 420,
  kCompletionEnvelopeRejected = 430,
  // The envelope is refused for good and its rejection file written (the
  // gateway tells the sender after the call): the call goes on with the
  // next envelope.
  kCompletionEnvelopeRefused = 431,
  kCompletionUnanticipated = 490,
  kCompletionAborted = 500,
};

// Sizes of the result texts, terminator included, and of the engine's
// argument area (the longest argument is one byte less).
constexpr size_t kProgressTextSize = 128;
constexpr size_t kSenderTextSize = 46;
constexpr size_t kSubjectTextSize = 46;
constexpr size_t kMessageIdTextSize = 160;
constexpr size_t kArgumentAreaSize = 640;
#endif
