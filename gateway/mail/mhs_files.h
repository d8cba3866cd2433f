// gateway/mail/mhs_files: the files the gateway writes for MHS (messages in
// IN, attachment copies in IPARCEL), written whole before MHS can see them.
//
// MhsFile is a handoff (handoff/handoff.h) over the DOS layer.  CreateIn
// stages the file for the folder dir (ending in a backslash) under a name of
// DOS's choosing in the gateway's SPOOL\STAGE folder (made when missing;
// SPOOL itself when it cannot be), where nothing looks.  Finish commits the
// data, closes the file and moves it into dir under its staged name, or
// under a fresh name of eight decimal digits when that one is taken there
// (the rename never replaces a file, so two writers cannot take the same
// name).  When SPOOL cannot take the file at all (a gateway without SPOOL),
// it is created in dir at once, held exclusively until closed.  HandOver
// gives the file to MHS once every file of the same message is finished; an
// owner that goes before HandOver removes its file, wherever it stands.
//
// A crash while a file is written therefore leaves at most a stray file in
// SPOOL\STAGE, never half a message in IN; RecoverStaging removes such
// strays, except those a delivery journal (SPOOL\B.DLV, one for each batch
// of received messages) names, which the inbound phase finishes.  Routines return 0 or the DOS error of the step that failed;
// nothing here logs.
#pragma once

#include <cstdint>
#include <string>

#include "handoff/handoff.h"

namespace gateway::mail {

class MhsFile : public handoff::Handoff {
 public:
  MhsFile();
  // The same over another table of DOS file operations (one that defers
  // the flush to a group, gateway/inbound/group_durability.h).
  explicit MhsFile(const handoff::FileSystem& fs);
  MhsFile(MhsFile&& other) noexcept = default;

  uint16_t CreateIn(const std::string& dir);
  // Commits, closes and moves the file into its folder; on failure the file
  // is removed.
  uint16_t Finish();
  // The second half of Finish, for a file already committed (Commit): moves
  // it into its folder as Finish does; on failure the file is removed.
  uint16_t PublishIntoFolder();
  void HandOver() { Keep(); }

 private:
  std::string dir_;  // where the file goes when it is finished
};

// Removes SPOOL\STAGE when it is empty, at the end of the work that stages
// files, so that SPOOL holds nothing of the gateway's own between passes; a
// stray file left by a crash keeps it.
void EndStaging();

// Removes what a crash left in SPOOL\STAGE (run before any file is staged in
// a pass).  Returns how many files were removed.
int RecoverStaging();

}  // namespace gateway::mail
