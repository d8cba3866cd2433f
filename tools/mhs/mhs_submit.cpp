/*
 * Turns a Submission into files a gateway can pick up: parcels go into OPARCEL first, then the
 * message goes into OUT. Each file passes through one Handoff in a fixed order: CreateNumbered
 * reserves a name, CopyInto or CopyStream fills it, and Commit completes it; the message is then
 * renamed by Publish. Submit calls Keep after that rename has succeeded, so an earlier return
 * destroys the Handoffs without it. CheckFields runs before anything is created, and HeaderText
 * needs the parcel names that the attachment loop collected.
 */
#include "tools/mhs/mhs_submit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "handoff/handoff.h"
#include "handoff/host_files.h"
#include "tools/mhs/host_files.h"

namespace mhs {
namespace {

constexpr std::size_t kBlock = 65536;
// The largest number that fits seven hex digits, so "A%07X" gives at most "AFFFFFFF" and stays
// within eight characters.
constexpr unsigned kMaxNumber = 0x0FFFFFFF;

// A line break inside a value would start a header line of its own: a subject of "Hi", a line feed
// and "To: X" would add a recipient line. A NUL counts as a break too.
bool HasLineBreak(const std::string& text) {
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\0') return true;
  }
  return false;
}

std::string BaseNameOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A delivery name that holds a blank or a comma is quoted, so that the
// reader's list splitting keeps it whole.
std::string QuoteName(const std::string& name) {
  if (name.find_first_of(" ,") == std::string::npos) return name;
  return "\"" + name + "\"";
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

std::string Number(const char* format, unsigned n) {
  char text[16];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Creates the first free name of the series in dir (final name and, when
// given, its temporary twin both unused).
bool CreateNumbered(const std::string& dir, const char* format, const char* temp_suffix,
                    handoff::Handoff* file, std::string* name, std::string* error) {
  // Counting starts at 1 on each call, so gaps left by removed files are filled again. With
  // 00000001 and 00000002.TMP present, the message series yields 00000003.
  for (unsigned n = 1; n <= kMaxNumber; ++n) {
    std::string final_name = Number(format, n);
    if (Exists(ChildPath(dir, final_name))) continue;
    std::string created = final_name + temp_suffix;
    if (temp_suffix[0] != '\0' && Exists(ChildPath(dir, created))) continue;
    const int rc = file->Reserve(dir + "/" + created);
    if (rc == 0) {
      *name = final_name;
      return true;
    }
    // The name can be taken between the Exists test and Reserve; that case moves on to the next
    // number, while another error ends the search.
    if (rc != file->fs().taken) {
      if (error) *error = dir + "/" + created + ": " + std::strerror(rc);
      return false;
    }
  }
  if (error) *error = dir + ": no free file name";
  return false;
}

bool CopyInto(handoff::Handoff* to, const std::string& source, std::string* error) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = source + ": " + ErrnoText();
    return false;
  }
  std::unique_ptr<char[]> block(new char[kBlock]);
  for (;;) {
    ssize_t n = ::read(fd, block.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = source + ": " + ErrnoText();
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    to->Write(block.get(), static_cast<std::size_t>(n));
    if (to->error() != 0) {
      if (error) *error = to->path() + ": " + std::strerror(to->error());
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool CopyStream(handoff::Handoff* to, std::istream* body, std::string* error) {
  if (body == nullptr) return true;
  std::unique_ptr<char[]> block(new char[kBlock]);
  while (*body) {
    body->read(block.get(), kBlock);
    // The final read usually falls short and sets the stream's fail state, yet its bytes count: a
    // body of 70,000 bytes arrives as 65,536 and then 4,464. They are written before the loop
    // tests the stream again.
    std::streamsize n = body->gcount();
    if (n <= 0) break;
    to->Write(block.get(), static_cast<std::size_t>(n));
    if (to->error() != 0) {
      if (error) *error = to->path() + ": " + std::strerror(to->error());
      return false;
    }
  }
  // Reaching the end sets eof and fail, which is the normal way out; bad() marks a real read
  // error.
  if (body->bad()) {
    if (error) *error = "the message body could not be read";
    return false;
  }
  return true;
}

bool CheckFields(const Submission& m, std::string* error) {
  std::vector<const std::string*> fields = {&m.from, &m.subject, &m.message_id, &m.mcb_options,
                                            &m.version_line};
  for (const std::string& t : m.to) fields.push_back(&t);
  for (const std::string& h : m.extra_headers) fields.push_back(&h);
  for (const Attachment& a : m.attachments) fields.push_back(&a.name);
  for (const std::string* f : fields) {
    if (HasLineBreak(*f)) {
      if (error) *error = "a header value holds a line end: \"" + *f + "\"";
      return false;
    }
  }
  for (const Attachment& a : m.attachments) {
    // QuoteName adds quotes without escaping, so a quote inside the name would end it early.
    if (a.name.find('"') != std::string::npos) {
      if (error) *error = "a delivery name holds a double quote: " + a.name;
      return false;
    }
  }
  if (m.raw && !m.attachments.empty()) {
    if (error) *error = "a raw message names its attachments itself";
    return false;
  }
  return true;
}

// files holds the OPARCEL names in the order of m.attachments, so the two attachment lines pair up
// by position: "A0000001, A0000002" goes with the delivery names of the first and second
// attachment.
std::string HeaderText(const Submission& m, const std::vector<std::string>& files) {
  std::string h;
  if (!m.version_line.empty()) h += m.version_line + "\n";
  h += "From: " + m.from + "\n";
  h += "To: " + Join(m.to) + "\n";
  h += "Send-to: " + Join(m.to) + "\n";
  if (!m.subject.empty()) h += "Subject: " + m.subject + "\n";
  if (!m.message_id.empty()) h += "Message-ID: " + m.message_id + "\n";
  if (!m.mcb_options.empty()) h += "MCB-options: " + m.mcb_options + "\n";
  if (!files.empty()) {
    std::vector<std::string> names;
    for (const Attachment& a : m.attachments) {
      names.push_back(QuoteName(a.name.empty() ? BaseNameOf(a.source) : a.name));
    }
    h += "Attachment: " + Join(files) + "\n";
    h += "Attachment-name: " + Join(names) + "\n";
  }
  for (const std::string& line : m.extra_headers) h += line + "\n";
  h += "\n";
  return h;
}

}  // namespace

bool Submit(const std::string& gateway_dir, const Submission& message, std::istream* body,
            SubmitResult* result, std::string* error) {
  if (!CheckFields(message, error)) return false;
  std::string out_dir = ChildPath(gateway_dir, "OUT");
  if (!EnsureDir(out_dir, error)) return false;

  // Attachments first: each complete and flushed before the message names it.
  std::vector<std::unique_ptr<handoff::Handoff>> parcels;
  std::vector<std::string> files;
  if (!message.attachments.empty()) {
    std::string parcel_dir = ChildPath(gateway_dir, "OPARCEL");
    if (!EnsureDir(parcel_dir, error)) return false;
    for (const Attachment& a : message.attachments) {
      auto file = std::make_unique<handoff::Handoff>(handoff::HostFiles());
      std::string name;
      // The empty suffix gives the parcel its final name at once; no rename follows, since no
      // message names it yet.
      if (!CreateNumbered(parcel_dir, "A%07X", "", file.get(), &name, error)) return false;
      if (!CopyInto(file.get(), a.source, error)) return false;
      if (const int rc = file->Commit()) {
        if (error) *error = file->path() + ": " + std::strerror(rc);
        return false;
      }
      files.push_back(name);
      // The Handoff must outlive the loop: Keep has to wait until the message is published, so
      // that a later failure still takes this parcel back.
      parcels.push_back(std::move(file));
    }
    handoff::SyncHostFolder(parcel_dir);
  }

  // The message, under a name with an extension until it is complete.
  handoff::Handoff smf(handoff::HostFiles());
  std::string name;
  if (!CreateNumbered(out_dir, "%08X", ".TMP", &smf, &name, error)) return false;
  if (!message.raw) smf.Write(HeaderText(message, files));
  // Tested here because CopyStream returns true at once for a null body and would not notice a
  // failed header write.
  if (smf.error() != 0) {
    if (error) *error = smf.path() + ": " + std::strerror(smf.error());
    return false;
  }
  if (!CopyStream(&smf, body, error)) return false;
  if (const int rc = smf.Commit()) {
    if (error) *error = smf.path() + ": " + std::strerror(rc);
    return false;
  }
  // The final name: never over a message that appeared meanwhile.  The
  // handoff writes the folder entry to disk after the rename.
  for (unsigned n = 0;; ++n) {
    std::string target = out_dir + "/" + name;
    const int rc = smf.Publish(target);
    if (rc == 0) break;
    // A taken name is the one result worth another try. n starts at 0, so the loop gives up when
    // the 1,002nd name in a row is taken.
    if (rc != smf.fs().taken || n > 1000) {
      if (error) *error = target + ": " + std::strerror(rc);
      return false;
    }
    unsigned next = 0;
    // The hex name is read back and counted up, so 0000000F is followed by 00000010.
    std::sscanf(name.c_str(), "%X", &next);
    name = Number("%08X", next + 1);
  }
  smf.Keep();
  for (auto& p : parcels) p->Keep();
  if (result) {
    result->message_name = name;
    result->attachment_files = files;
  }
  return true;
}

}  // namespace mhs
