// config/locate: finding the MHS tree and the installed gateway, the part of
// the start-up that needs no screen (the full-screen program and the options
// for scripts run the same steps).
//
// LocateGateway reads MV and MAIL, opens PUBLIC\NETDIR.TAB, makes the server
// that holds it the preferred NetWare connection, checks the MHS edition,
// finds the gateway with FindGatewayName and creates the nickname address
// book with its header record when it is missing.  It fills g_config and
// returns kLocateOk, or the first failure with its message text in *message
// (the exact text that the program shows; empty for kLocateNotInstalled,
// whose two lines are kNotInstalledLine1/2).
#pragma once

#include <string>

namespace config {

enum LocateResult : int {
  kLocateOk = 0,
  kLocateNoMv,          // "Cannot Locate MHS, Please set MV environmental variable."
  kLocateNoNetdir,      // "Error opening %s!" with NETDIR.TAB's path
  kLocateBadEdition,    // "This version of ... only supports MHS versions 1.2 thru 2.0."
  kLocateNotInstalled,  // no GATES\*\PUBLIC\MCI.DEF
  kLocateNoBook,        // "Error opening %s!" with the address book's path
};

constexpr const char* kNotInstalledLine1 = "Parcelon for MCI Mail is not installed.";
constexpr const char* kNotInstalledLine2 = "Please execute PNSETUP.EXE to install.";
// What installs the gateway here, said after the two lines above.
constexpr const char* kNotInstalledHint =
    "(Here the Gateway program installs it: start pnmci without arguments, with MV set.)";

LocateResult LocateGateway(std::string* message);

// A path that a person gave (MV, MAIL): an absolute host path becomes its DOS
// form through the drive table; the result is turned into capitals and
// normalised (a volume or server path becomes a UNC path, one closing
// backslash).
std::string PersonPathToDosUpper(const std::string& given);

// Opens the book for reading; when that fails because there is no book,
// creates it with its 256-byte header record (type 0, 1Ah, the gateway name
// at 2 and at 118, "MCIMail Gateway" at 21, B4h at 117).  An existing book is
// never created over.  Returns false when neither works.
bool EnsureAddressBook(const std::string& book_path, const std::string& gateway_name);

}  // namespace config
