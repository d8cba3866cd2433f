#include "gateway/outbound/sender_check.h"

#include <string>

#include "common/allow_list.h"
#include "common/text.h"
#include "gateway/mail/address.h"
#include "gateway/pass/gateway_state.h"
#include "platform/dos/dos.h"

namespace {

// Reads ALLOW.USR one line at a time through a small block buffer.  A line
// ends at CR LF, LF or CR; characters past the 149th are dropped, not read as
// a line of their own, so that the tail of an over-long line can never stand
// as an entry (a tail "* @ *" would let everyone send).
class LineReader {
 public:
  explicit LineReader(dos::Handle h) : h_(h) {}
  bool failed() const { return failed_; }

  // False at the end of the file or on a read error.
  bool Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      int c = Get();
      if (c < 0) return any;
      any = true;
      if (c == '\n') return true;
      if (c == '\r') {
        if (Peek() == '\n') Get();
        return true;
      }
      if (line.size() < static_cast<std::size_t>(kAllowLineMax)) line += static_cast<char>(c);
    }
  }

 private:
  int Get() {
    int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }
  int Peek() {
    if (pos_ == len_) {
      pos_ = len_ = 0;
      if (dos::Read(h_, buf_, sizeof buf_, &len_) != dos::kOk) {
        len_ = 0;
        failed_ = true;
      }
      if (len_ == 0) return -1;
    }
    return static_cast<unsigned char>(buf_[pos_]);
  }

  dos::Handle h_;
  bool failed_ = false;
  char buf_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

struct OpenFile {
  dos::Handle h = dos::kNoHandle;
  ~OpenFile() {
    if (h != dos::kNoHandle) dos::Close(h);
  }
};

bool MatchesOrWild(const char* entry, const char* given) {
  return entry[0] == '*' || EqualNoCase(entry, given);
}

}  // namespace

bool IsSenderAllowed(const char* sender, bool* unreadable) {
  if (unreadable != nullptr) *unreadable = false;
  std::string path = g_gateway.gateway_dir + "ALLOW.USR";
  OpenFile file;
  if (dos::Open(path.c_str(), dos::kModeReadShared, &file.h) != dos::kOk) return true;

  MhsAddress who;
  ParseAddress(sender, &who);
  std::string who_ext = who.extension;
  StripComments(who_ext);

  LineReader reader(file.h);
  std::string line;
  while (reader.Next(line) && !line.empty()) {
    MhsAddress entry;
    ParseAddress(line.c_str(), &entry);
    if (entry.user[0] == '\0') continue;
    std::string entry_ext = entry.extension;
    StripComments(entry_ext);
    if (MatchesOrWild(entry.user, who.user) && MatchesOrWild(entry.workgroup, who.workgroup) &&
        (entry_ext.empty() || who_ext.empty() || EqualNoCase(entry_ext.c_str(), who_ext.c_str())))
      return true;
  }
  // A list cut short by a read error has not said no.
  if (reader.failed() && unreadable != nullptr) *unreadable = true;
  return false;
}
