// libFuzzer target for the whole outbound conversion of an SMF message.
//
// The input's parts (fuzz_world.h) are the message in OUT, the nickname
// address book MCI.TAB (the empty book when there is no such part) and the
// authorised senders list ALLOW.USR (none when there is no such part);
// OPARCEL holds A.DOC, B.DOC and C.DOC.  First the message's header alone: it
// is split, every header line goes through the address routines, the
// "Send-to:" recipients are collected and mapped (through the book) and the
// attachment lists are read, with the bounds the reader promises checked.
// Then OutboundScan converts it over the gateway tree into what it leaves in
// PUBLIC, IN, IPARCEL and OPARCEL, which are emptied again for the next input.  A fault
// shows as a crash or a sanitizer report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dir_table.h"
#include "common/netdir.h"
#include "gateway/mail/address.h"
#include "gateway/mail/smf_reader.h"
#include "gateway/outbound/outbound_scan.h"
#include "gateway/pass/activity_log.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"
#include "tests/support/fuzz_world.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The checks of the header routines on the message file at dos_path.
void CheckHeader(const char* dos_path, std::size_t size) {
  // The driver has just written the file: a world in which it cannot be
  // opened is broken, and every input would stop here.
  dos::Handle h = dos::kNoHandle;
  Check(dos::Open(dos_path, dos::kModeReadShared, &h) == dos::kOk);
  static std::vector<char> buffer(gateway::pass::kPassBufferSize + 1);
  gateway::mail::HeaderTable table;
  uint32_t end = 0;
  const int split = SplitHeader(h, std::span<char>(buffer), table, &end);
  dos::Close(h);
  Check(split == gateway::mail::kSplitReady);
  Check(end <= size && end <= gateway::pass::kPassBufferSize);
  Check(table.count() <= gateway::mail::kHeaderLinesMax);
  for (const std::string& line : table.lines) {
    Check(line.size() <= gateway::mail::kHeaderLineMax + 1);
    gateway::mail::MhsAddress parts;
    ParseAddress(line.c_str(), &parts);
    Check(std::strlen(parts.user) <= gateway::mail::kAddrUserMax && std::strlen(parts.extension) <= gateway::mail::kAddrExtensionMax);
    std::string text = line;
    gateway::mail::NormaliseAddress(text);
    text = line;
    gateway::mail::StripComments(text);
    gateway::mail::SenderPieces sender;
    MapSender(line.c_str(), "HQ", &sender);
  }

  uint16_t index = 0;
  if (FindHeader(table, "Send-to:", &index)) {
    std::vector<std::string> recipients;
    Check(CollectRecipients(table, index, recipients) != gateway::mail::kCollectOutOfMemory);
    Check(recipients.size() <= gateway::mail::kRecipientsMax);
    for (std::string& r : recipients) {
      gateway::mail::RecipientPieces pieces;
      MapRecipient(r, "MCI", &pieces);
      Check(!pieces.name.empty());
    }
  }

  gateway::mail::AttachmentList list;
  ReadAttachments(table, list);
  Check(list.count <= gateway::mail::kAttachmentsMax);
  for (uint16_t i = 0; i < list.count; ++i) {
    Check(std::strlen(list.items[i].file) <= gateway::mail::kAttachmentFileMax);
    Check(std::strlen(list.items[i].delivery) <= gateway::mail::kDeliveryNameMax + 1);
    gateway::mail::IsPlainFileName(list.items[i].file);
  }
  bool receipt = false, notify = true;
  ReadMessageOptions(table, &receipt, &notify);
  char id[gateway::mail::kMessageIdMax + 1];
  ReadMessageId(table, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string root = fuzz_world::GatewayOnce() + "/";
  const std::string gateway = root + gateway_tree::kGatewayRel;
  // Each input is converted as by a new pass: the pass context as the pass
  // sets it (gateway directory, names, envelope counter back at 0) and the
  // gateway's PUBLIC the working directory again.
  fuzz_world::Require(gateway_tree::EnterGateway());
  const auto parts = fuzz_world::Parts(data, size, 3);
  fuzz_world::PutHostFile(gateway + "OUT/00000001", parts[0]);
  fuzz_world::PutHostFile(root + "MHS/MAIL/PUBLIC/MCI.TAB",
                          parts.size() > 1 ? parts[1] : gateway_tree::NicknameBookHeader());
  if (parts.size() > 2) fuzz_world::PutHostFile(gateway + "ALLOW.USR", parts[2]);
  for (const char* name : {"A.DOC", "B.DOC", "C.DOC"}) {
    fuzz_world::PutHostFile(gateway + "OPARCEL/" + name, name);
  }

  CheckHeader((gateway::pass::g_gateway.gateway_dir + "OUT\\00000001").c_str(), parts[0].size());

  gateway::outbound::OutboundScan();
  for (const char* dir : {"OUT", "PUBLIC", "IN", "IPARCEL", "OPARCEL"}) {
    fuzz_world::ClearHostFolder(gateway + dir);
  }
  std::filesystem::remove(gateway + "ALLOW.USR");
  return 0;
}
