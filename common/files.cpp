// common/files: file routines shared by both programs, over platform/dos.
#include "common/files.h"

#include <cstring>

#include "common/dos_handoff.h"
#include "common/text.h"
#include "platform/netware/netware.h"

namespace common {

bool FileExists(const char* pattern) {
  dos::FindData fd;
  return dos::FindFirst(pattern, dos::kAttrNormal, &fd) == dos::kOk;
}

uint32_t FileSize(const char* pattern) {
  dos::FindData fd;
  if (dos::FindFirst(pattern, dos::kAttrNormal, &fd) != dos::kOk) return 0;
  return fd.size;
}

uint32_t SeekFile(dos::Handle h, int32_t offset, uint8_t origin) {
  uint64_t pos = 0;
  if (dos::Seek(h, offset, origin, &pos) != dos::kOk) return 0;
  return static_cast<uint32_t>(pos);
}

// ---- ReadLine ---------------------------------------------------------------

int ReadLine(dos::Handle h, char* text, uint16_t* error) {
  text[0] = '\0';
  if (error != nullptr) *error = dos::kOk;
  uint64_t start = 0;
  if (const uint16_t rc = dos::Seek(h, 0, dos::kSeekCurrent, &start)) {
    if (error != nullptr) *error = rc;
    return 0;
  }

  // One byte more than a piece: a line of exactly 149 characters then ends
  // with its own line end instead of leaving an empty line behind it.
  char buf[kReadLineMax + 1];
  std::size_t got = 0;
  if (const uint16_t rc = dos::Read(h, buf, sizeof buf, &got)) {
    if (error != nullptr) *error = rc;
    return 0;
  }
  if (got == 0) return 0;

  std::size_t end = 0;
  while (end < got && buf[end] != '\r' && buf[end] != '\n') ++end;

  std::size_t len = 0;
  uint64_t next = 0;
  if (end < got) {
    // A line end at `end`; line feeds directly behind it are skipped.
    len = end;
    std::size_t i = end + 1;
    while (i < got && buf[i] == '\n') ++i;
    next = start + i;
    if (i == got && got == sizeof buf) {
      // The run of line feeds may go on past what was read.
      char c = 0;
      std::size_t one = 0;
      while (dos::Read(h, &c, 1, &one) == dos::kOk && one == 1 && c == '\n') ++next;
    }
  } else {
    len = got < static_cast<std::size_t>(kReadLineMax) ? got : kReadLineMax;
    next = start + len;
  }
  std::memcpy(text, buf, len);
  text[len] = '\0';
  dos::Seek(h, static_cast<int64_t>(next), dos::kSeekStart, nullptr);
  return 1;
}

// ---- copying ----------------------------------------------------------------

namespace {

constexpr std::size_t kCopyBlock = 4096;

}  // namespace

uint16_t CopyRest(dos::Handle from, dos::Handle to) {
  char block[kCopyBlock];
  for (;;) {
    std::size_t got = 0;
    uint16_t err = dos::Read(from, block, sizeof block, &got);
    if (err != dos::kOk) return err;
    if (got == 0) return dos::kOk;
    std::size_t written = 0;
    err = dos::Write(to, block, got, &written);
    if (err != dos::kOk) return err;
    if (written != got) return dos::kErrDiskFull;
  }
}

std::string DirectoryPart(const char* path) {
  const char* cut = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') cut = p + 1;
  }
  if (cut != nullptr) return std::string(path, static_cast<std::size_t>(cut - path));
  // A bare name lies in the current directory of the current drive.
  std::string cur;
  if (dos::GetCurrentDir(0, cur) != dos::kOk) return std::string();
  std::string dir = "A:\\";
  dir[0] = static_cast<char>('A' + dos::GetCurrentDrive());
  if (!cur.empty()) dir += cur + "\\";
  return dir;
}

uint16_t CopyFileStamped(const char* source, const char* target) {
  HandleOwner src;
  uint16_t err = dos::Open(source, dos::kModeReadShared, src.Out());
  if (err != dos::kOk) return err;
  uint16_t date = 0, time = 0;
  err = dos::GetFileTime(src.Get(), &date, &time);
  if (err != dos::kOk) return err;

  // The copy is made under a temporary name beside the target and renamed
  // over it when complete, so a failed copy leaves the old target as it was.
  handoff::Handoff copy(DosFiles());
  err = static_cast<uint16_t>(copy.Stage(DirectoryPart(target)));
  if (err != dos::kOk) return err;

  err = CopyRest(src.Get(), copy.handle());
  if (err != dos::kOk) return err;
  // The stamp is applied as the copy is closed.
  err = dos::SetFileTime(copy.handle(), date, time);
  if (err != dos::kOk) return err;
  err = static_cast<uint16_t>(copy.Commit());
  if (err != dos::kOk) return err;
  src.Close();

  // Programs stay runnable where they are copied.
  dos::CopyExecutePermission(source, copy.path().c_str());
  err = static_cast<uint16_t>(copy.Publish(target, /*replace=*/true));
  if (err != dos::kOk) return err;
  copy.Keep();
  return dos::kOk;
}

// ---- NormalisePath ----------------------------------------------------------

void NormalisePath(std::string& path) {
  const std::size_t colon = path.find(':');
  if (colon != std::string::npos && colon != 1) {
    // A NetWare volume path: SERVER/VOLUME:DIR or VOLUME:DIR.
    const bool has_server = path.find_first_of("\\/") < colon;
    std::string text = "\\\\";
    if (!has_server) {
      // The server of the default connection.  Without a NetWare shell the
      // default connection is 0 and its name is empty, which leaves
      // "\\\VOLUME\..." : a path that names no server and resolves nowhere.
      char server[48] = {};
      const uint8_t connection = netware::GetDefaultConnection();
      if (connection != 0) netware::GetFileServerName(connection, server);
      server[47] = '\0';
      text += server;
      text += '\\';
    }
    text += path;
    // From the third character on: slashes and colons become backslashes and
    // each run of backslashes shrinks to one.
    std::string out = text.substr(0, 2);
    for (std::size_t i = 2; i < text.size(); ++i) {
      char c = text[i];
      if (c == '/' || c == ':') c = '\\';
      if (c == '\\' && out.size() > 2 && out.back() == '\\') continue;
      out += c;
    }
    path = out;
  }
  while (!path.empty() && path.back() == '\\') path.pop_back();
  path += '\\';
}

}  // namespace common
