// engine/receipt_batch: the messages of a call that the engine has fetched
// ahead of the gateway's Receive requests, and what their acknowledgements
// wait for.
//
// A receipt runs in three steps, so that a batch of messages costs a few
// flushes of the file system instead of several a message:
//  1. fetch: up to kReceiveBatch messages are read from the service into
//     files under temporary names in SPOOL ("~TX?????.TMP", which no reader
//     of SPOOL looks for), written through DeferredEngineFiles (no flush of
//     their own); their ids are marked in the record MCI.RCV as fetched (one
//     flushed write, or covered by the syncfs when the record lies on the
//     same file system; only messages with files are marked, as only their
//     lists are written without a flush of their own), then one syncfs
//     makes all the files durable at once;
//  2. place: each Receive gives the next fetched message its names (base.Ann,
//     base.ATT, base.MSG last), by renames, and writes its list base.ATT
//     without a flush (a message with files but without an id, which cannot
//     be marked, has its list flushed, and the folder with it, before
//     base.MSG appears);
//  3. settle: before the engine sends anything more to the service, one
//     flush (of the file system when a list waits for it, else of the SPOOL
//     folder) puts every name and list placed since the last settle on disk,
//     the messages' ids are recorded as received in MCI.RCV (one write,
//     flushed when a marked message is among them), and only then are the
//     messages acknowledged, all together with the next request.  A call that ends between place and settle settles
//     what it placed without acknowledging it.
//
// What a crash at any point leaves: before step 3 nothing is acknowledged,
// so every message is still at the service; files under temporary names
// are removed before the next call.  A message in SPOOL whose id is marked
// and not recorded as received may lack its list or files (its names were
// given without a flush of their own): the next call's look at SPOOL
// (engine/delivered_record.h) removes it, with its files, before it fetches
// anything, and the inbound phase leaves it alone meanwhile; MCI Mail offers
// it again.  A message recorded as received is whole on disk in SPOOL, and
// only such a message is acknowledged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "handoff/handoff.h"

namespace engine {

// The most messages fetched ahead, and the bytes after which fetching ahead
// stops (a message is never split: one larger than this is a batch alone).
constexpr size_t kReceiveBatch = 64;
constexpr int64_t kReceiveBatchBytes = 64LL * 1024 * 1024;

// The engine's private host files with a commit that only closes: a file
// written through it is complete but not yet known to be on disk, and no
// rename flushes its folder.  Whoever uses it flushes the file system
// (handoff::CommitHostFileSystem) before anything depends on the files.
const handoff::FileSystem& DeferredEngineFiles();

// One attached file of a fetched message.
struct StagedFile {
  explicit StagedFile(handoff::Handoff&& f) : file(std::move(f)) {}
  handoff::Handoff file;  // under a temporary name until placed
  std::string title;
};

// A message fetched from the service and written under temporary names.
// Dropping it removes its files (the handoffs discard them).
struct StagedMessage {
  StagedMessage() : text(DeferredEngineFiles()) {}
  std::string handle;      // the service's handle, for the ACK
  std::string service_id;  // the service's message id, for the record
  std::vector<std::string> lines;  // the header, for the sender and subject
  int64_t text_size = 0;
  int64_t bytes = 0;  // of the text and the files
  handoff::Handoff text;  // header and text: base.MSG once placed
  std::vector<StagedFile> files;
};

// A message placed under its names but whose folder has not been flushed
// since: its id and handle wait for the next settle.
struct PlacedMessage {
  std::string handle;
  std::string service_id;
};

}  // namespace engine
