// admin/ctl_tree: what pnmcictl reads of an MHS tree and its gateways.
//
// Offered here:
//  * LocateMailDir: the MHS mail directory (DOS form, ending in a backslash)
//    from a path a person gave, else from MAIL, else MV + "MHS\MAIL\", the
//    way the Gateway program finds it.  False with a message when none is set.
//  * ListGateways: every directory under GATES whose PUBLIC\MCI.DEF exists
//    (the test FindGatewayName applies), in directory order, each with its
//    DOS and host paths and whether PUBLIC\REDAZU.EXE makes it installed.
//  * ListWaiting: the files of one directory matching a DOS pattern, with
//    size and modification time, oldest first.
//  * LogTail / LogBlocks: lines of the activity log PUBLIC\RUVOVUD.LOG.
//  * IsoTime: seconds since 1970 as ISO 8601 in UTC ("2026-12-24T20:39:44Z").
//
// Everything here only reads: files are opened deny-none for one read, so a
// pass that runs meanwhile is not disturbed; a file that vanishes between the
// listing and the read is passed over.  Nothing throws.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace ctl {

struct Gateway {
  std::string name;      // as the directory search lists it (capitals)
  std::string dos_dir;   // ends in a backslash
  std::string host_dir;  // without a trailing slash ("" when it cannot be resolved)
  bool installed = false;
};

struct WaitingFile {
  std::string name;       // as listed
  std::string dos_path;
  std::string host_path;
  uint32_t size = 0;
  std::time_t modified = 0;
};

bool LocateMailDir(const std::string& given, std::string& mail_dir, std::string& error);
std::vector<Gateway> ListGateways(const std::string& mail_dir);
// dir ends in a backslash; pattern is a DOS pattern ("*.ENV", "*.").  Names
// in `skip` (upper case) are left out.
std::vector<WaitingFile> ListWaiting(const std::string& dir, const char* pattern,
                                     const std::vector<std::string>& skip = {});
// The host modification time of a DOS path; 0 when it cannot be had.
std::time_t ModifiedTime(const std::string& dos_path);
bool Exists(const std::string& dos_path);

// The last `count` lines of the gateway's activity log (CR LF removed); empty
// when there is no log.
std::vector<std::string> LogTail(const Gateway& g, std::size_t count);
// Every line of RUVOVUD.BAK and then RUVOVUD.LOG, oldest first.
std::vector<std::string> LogLines(const Gateway& g);

std::string IsoTime(std::time_t t);

}  // namespace ctl
