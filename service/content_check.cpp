/*
 * Hashes the parts of a stored message with SHA-256 and compares them with the digests kept beside
 * them. DigestOfSpool makes a digest from a spool file. CheckContent runs CheckPart over the text
 * and then the files of one delivery, and stops at the first part that is not sound. CheckMessages
 * runs CheckContent over the mailboxes for a report. Damage is a finding about the message, while
 * a store that cannot be read says nothing about it; the two results are therefore kept apart on
 * every path.
 */
#include "service/content_check.h"

#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "protocol/sha256.h"

namespace service {
namespace {

constexpr size_t kReadBytes = 65536;

std::string PartName(int64_t seq, const std::string& name) {
  return seq == 0 ? std::string("the text") : "file " + std::to_string(seq) + " (" + name + ")";
}

// One part: its bytes read, hashed and compared with the digest kept with
// it (and appended to keep when set).
ContentCheck CheckPart(Store& store, int64_t content_id, int64_t seq, int64_t size,
                       const std::string& name, const std::string& kept, std::string* keep,
                       std::string& problem) {
  // Stored before digests were kept: taken as it is (read only for keep).
  if (kept.empty() && keep == nullptr) return kContentSound;
  // A kept digest is raw bytes, not hex; this length check also keeps the memcmp below inside
  // kept.
  if (!kept.empty() && kept.size() != mci::kSha256Size) {
    problem = PartName(seq, name) + " has a damaged digest";
    return kContentDamaged;
  }
  mci::Sha256Stream hash;
  char buffer[kReadBytes];
  for (int64_t at = 0; at < size;) {
    // The last read is cut to what is left: a part of 70000 bytes is read as 65536 and then 4464.
    // A part of size 0 reads nothing.
    const int n = int(size - at < int64_t(sizeof buffer) ? size - at : int64_t(sizeof buffer));
    if (store.ReadPart(content_id, seq, at, buffer, n) != kStoreOk) {
      problem = store.last_error();
      store.EndPartRead();
      // A part with a gap among its chunks cannot be read whole, ever: it
      // is damaged, not a store that failed for a moment.
      bool whole = true;
      // Only a store that answers and reports a gap turns the failed read into damage. If
      // PartWhole fails too, the result stays unread and problem keeps the read's error.
      if (store.PartWhole(content_id, seq, whole) == kStoreOk && !whole) {
        problem = PartName(seq, name) + " has lost a chunk";
        return kContentDamaged;
      }
      return kContentUnread;
    }
    hash.Update(buffer, size_t(n));
    // The bytes are appended before the digest is compared, so CheckContent has to empty keep when
    // a part fails.
    if (keep != nullptr) keep->append(buffer, size_t(n));
    at += n;
  }
  store.EndPartRead();
  // Reached without a digest only when keep is set: the part was read for its bytes alone.
  if (kept.empty()) return kContentSound;
  uint8_t digest[mci::kSha256Size];
  if (!hash.Final(digest)) {
    problem = "SHA-256 failed";
    return kContentUnread;
  }
  // The length is covered by the digest: a part that lost or gained bytes
  // (a chunk gone, a chunk cut) differs as surely as one whose bytes changed.
  if (std::memcmp(digest, kept.data(), mci::kSha256Size) != 0) {
    problem = PartName(seq, name) + " (" + std::to_string(size) +
              " bytes) does not match the digest it was stored with";
    return kContentDamaged;
  }
  return kContentSound;
}

// A time of zero or less, or one that gmtime_r cannot convert, gives "?".
std::string TimeText(int64_t t) {
  char text[32] = "?";
  const std::time_t when = std::time_t(t);
  std::tm tm{};
  if (t > 0 && gmtime_r(&when, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

}  // namespace

// With size 0 the file is not touched and may be null; the digest is then that of no bytes. digest
// is emptied first, so after a failure it holds nothing.
bool DigestOfSpool(FILE* file, int64_t size, std::string& digest) {
  digest.clear();
  mci::Sha256Stream hash;
  if (size > 0) {
    if (file == nullptr) return false;
    std::rewind(file);
    char buffer[kReadBytes];
    for (int64_t left = size; left > 0;) {
      const size_t want = size_t(left < int64_t(sizeof buffer) ? left : int64_t(sizeof buffer));
      if (std::fread(buffer, 1, want, file) != want) {
        std::rewind(file);
        return false;
      }
      hash.Update(buffer, want);
      left -= int64_t(want);
    }
    std::rewind(file);
  }
  uint8_t raw[mci::kSha256Size];
  if (!hash.Final(raw)) return false;
  digest.assign(reinterpret_cast<const char*>(raw), sizeof raw);
  return true;
}

ContentCheck CheckContent(Store& store, const Delivery& d, std::string& problem, std::string* keep) {
  problem.clear();
  int64_t total = d.text_size;
  for (const StoredFile& f : d.files) total += f.size;
  if (keep != nullptr) {
    keep->clear();
    // Only the local pointer is dropped: the caller's string was emptied above and stays so. A
    // text of 60000 bytes with a file of 5537 makes 65537, one byte over the limit.
    if (total > kKeptBytes) keep = nullptr;
  }
  std::vector<std::string> digests;
  if (store.PartDigests(d.content_id, digests) != kStoreOk) {
    problem = store.last_error();
    return kContentUnread;
  }
  // The digests are indexed by seq, with the text at 0. A seq outside the list gives the empty
  // string, which CheckPart takes as a part without a digest. kNone is static because the lambda
  // returns a reference.
  auto digest = [&](int64_t seq) -> const std::string& {
    static const std::string kNone;
    return seq >= 0 && size_t(seq) < digests.size() ? digests[size_t(seq)] : kNone;
  };
  ContentCheck c = CheckPart(store, d.content_id, 0, d.text_size, "", digest(0), keep, problem);
  for (size_t i = 0; c == kContentSound && i < d.files.size(); ++i) {
    const StoredFile& f = d.files[i];
    c = CheckPart(store, d.content_id, f.seq, f.size, f.name, digest(f.seq), keep, problem);
  }
  if (c != kContentSound && keep != nullptr) keep->clear();
  return c;
}

StoreStatus CheckMessages(Store& store, std::vector<std::string>& lines) {
  lines.clear();
  std::vector<HeldMessage> held;
  if (store.ListHeld(held) != kStoreOk) return kStoreError;
  std::set<int64_t> held_ids;
  for (const HeldMessage& h : held) {
    held_ids.insert(h.id);
    lines.push_back("message " + std::to_string(h.id) + " (" + h.msg_id + ") for " + h.account +
                    ": held since " + TimeText(h.since) + ": " + h.reason);
  }
  std::vector<Account> accounts;
  if (store.ListAccounts(accounts) != kStoreOk) return kStoreError;
  // Deliveries in several mailboxes can share one content; its parts are then read once, and each
  // delivery still gets its own line.
  std::map<int64_t, std::string> checked;  // content: its problem, empty when sound
  for (const Account& a : accounts) {
    std::vector<Delivery> mailbox;
    if (store.ListMailbox(a.id, mailbox) != kStoreOk) return kStoreError;
    for (const Delivery& d : mailbox) {
      if (held_ids.count(d.id) != 0) continue;
      auto known = checked.find(d.content_id);
      if (known == checked.end()) {
        std::string problem;
        const ContentCheck c = CheckContent(store, d, problem);
        // An unread content ends the whole check; lines may then already hold some entries.
        if (c == kContentUnread) return kStoreError;
        known = checked.emplace(d.content_id, c == kContentDamaged ? problem : "").first;
      }
      const std::string& problem = known->second;
      if (!problem.empty())
        lines.push_back("message " + std::to_string(d.id) + " (" + d.msg_id + ") for " + a.name +
                        ": damaged, not yet held: " + problem);
    }
  }
  return kStoreOk;
}

}  // namespace service
