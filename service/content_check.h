// service/content_check: the SHA-256 digest kept with every stored part of a
// message (text and files, one digest a part), and the check of a message's
// parts against their digests before it is delivered.
//
// The store takes each part's digest from its spool file as the upload is
// stored (DigestOfSpool) and keeps it beside the part; a part stored before
// digests were kept has none and is taken as it is.  CheckContent reads every
// part of a leased message once through the store, hashes it and compares:
// a part whose bytes or length differ from what was stored is damaged, and
// the caller holds the message (Store::HoldContent) instead of sending it.
// Nothing here writes; a crash at any point leaves the store as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "service/store.h"

namespace service {

// SHA-256 of the first size bytes of file, read from its start (the file is
// left at its start again): false when the file holds fewer bytes or cannot
// be read.
bool DigestOfSpool(FILE* file, int64_t size, std::string& digest);

enum ContentCheck {
  kContentSound = 0,  // every part matches its digest (or has none)
  kContentDamaged,    // a part differs from what was stored: problem names it
  kContentUnread,     // the store could not be read: nothing is known
};

// The largest message whose bytes CheckContent keeps for the send.
constexpr int64_t kKeptBytes = 64 * 1024;

// Reads every part of d (its text and files) and checks each against the
// digest kept with it.  With keep set and a message of at most kKeptBytes
// in all, the parts' bytes are left there one after another (text first),
// so that the caller sends them without reading them again; a larger
// message is read again part by part for the send (keep left empty).
ContentCheck CheckContent(Store& store, const Delivery& d, std::string& problem,
                          std::string* keep = nullptr);

// What `mcimaild check` reports about messages: each held message, and each
// waiting one whose parts no longer match their digests (not held yet: the
// next fetch holds it), one line each naming its handle, message id and
// account.  kStoreError when the store cannot be read.
StoreStatus CheckMessages(Store& store, std::vector<std::string>& lines);

}  // namespace service
