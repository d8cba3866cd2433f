// libFuzzer target for the SMF header splitter and the address parser.
//
// The input is an SMF message file.  It is split into its header, every
// header line goes through the address routines, the "Send-to:" recipients
// are collected and mapped, and the attachment lists are read.  The code under
// test is the real reader and parser; the DOS file calls, the log and the
// directory tables at their edges are replaced below by small stand-ins that
// serve the fuzz input from memory, so that the fuzzer spends its time in the
// parsing code.  A fault shows as a crash or a sanitizer report; the bounds the
// reader promises are checked as well.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dir_table.h"
#include "common/netdir.h"
#include "gateway/mail/address.h"
#include "gateway/mail/smf_reader.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

GatewayGlobals g_gateway;
PassState g_pass;

namespace {

const uint8_t* g_data = nullptr;
std::size_t g_size = 0;
std::size_t g_pos = 0;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// ---- stand-ins at the edges of the code under test ----------------------------

namespace dos {
uint16_t Seek(Handle, int64_t offset, uint8_t origin, uint64_t* pos) {
  if (origin == kSeekStart && offset >= 0) g_pos = static_cast<std::size_t>(offset);
  if (pos) *pos = g_pos;
  return kOk;
}
uint16_t Read(Handle, void* buf, std::size_t count, std::size_t* got) {
  std::size_t n = g_pos < g_size ? g_size - g_pos : 0;
  if (n > count) n = count;
  if (n) std::memcpy(buf, g_data + g_pos, n);
  g_pos += n;
  *got = n;
  return kOk;
}
}  // namespace dos

void LogLine(const char*) {}
void LogLinef(const char*, ...) {}
void ReadLocalWorkgroup(const char*, std::string& out) { out = "HQ"; }

// Every user whose name begins with "N" is a nickname whose address is the
// rest of its name at the gateway: NNA -> NA @ MCI -> A @ MCI; "LOOP" names
// itself, so the chain never ends on its own.
int DirTableFind(uint8_t* record, const char*, const char*) {
  const char* name = reinterpret_cast<const char*>(record) + 1;
  std::string address;
  if (std::strcmp(name, "LOOP") == 0) address = "LOOP @ MCI";
  else if (name[0] == 'N') address = std::string(name + 1) + " @ MCI";
  else return 0;
  std::memset(record, 0, kDirRecordMax);
  record[0] = static_cast<uint8_t>(kDirTypeUser);
  std::strncpy(reinterpret_cast<char*>(record) + kUserAddressOffset, address.c_str(),
               kUserAddressSize - 1);
  return 1;
}

// ---- the target -----------------------------------------------------------------

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  g_data = data;
  g_size = size;
  g_pos = 0;
  g_gateway.mail_dir = "F:\\MAIL\\";
  g_gateway.host_name = "MCI";

  static std::vector<char> buffer(kPassBufferSize + 1);
  HeaderTable table;
  uint32_t end = 0;
  Check(SplitHeader(0, std::span<char>(buffer), table, &end) == kSplitReady);
  Check(end <= size && end <= kPassBufferSize);
  Check(table.count() <= kHeaderLinesMax);

  for (const std::string& line : table.lines) {
    Check(line.size() <= kHeaderLineMax + 1);
    MhsAddress parts;
    ParseAddress(line.c_str(), &parts);
    Check(std::strlen(parts.user) <= kAddrUserMax && std::strlen(parts.extension) <= kAddrExtensionMax);
    std::string text = line;
    NormaliseAddress(text);
    text = line;
    StripComments(text);
    SenderPieces sender;
    MapSender(line.c_str(), "HQ", &sender);
  }

  uint16_t index = 0;
  if (FindHeader(table, "Send-to:", &index)) {
    std::vector<std::string> recipients;
    Check(CollectRecipients(table, index, recipients) != kCollectOutOfMemory);
    Check(recipients.size() <= kRecipientsMax);
    for (std::string& r : recipients) {
      RecipientPieces pieces;
      MapRecipient(r, "MCI", &pieces);
      Check(!pieces.name.empty());
    }
  }

  AttachmentList list;
  ReadAttachments(table, list);
  Check(list.count <= kAttachmentsMax);
  for (uint16_t i = 0; i < list.count; ++i) {
    Check(std::strlen(list.items[i].file) <= kAttachmentFileMax);
    Check(std::strlen(list.items[i].delivery) <= kDeliveryNameMax + 1);
    IsPlainFileName(list.items[i].file);
  }
  bool receipt = false, notify = true;
  ReadMessageOptions(table, &receipt, &notify);
  char id[kMessageIdMax + 1];
  ReadMessageId(table, id);
  return 0;
}
