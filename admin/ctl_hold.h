// admin/ctl_hold: pnmcictl hold, release, delete and retry of one message,
// named by its queue id (formats/queue_id.h; any unique start of at least
// six digits).
//
// Each takes the gateway's pass lock (gateway/startup/pass_lock.h) for as
// long as it works, so no pass runs meanwhile; a pass that runs makes it
// wait for nothing: it ends at once with exit status 75 and changes nothing.
//
//  hold     an envelope waiting in PUBLIC moves into PUBLIC\HOLD: the
//           envelope first (no call sends it from then on), then its text,
//           list and queue id; a held message keeps its number and its
//           attachments in OPARCEL
//  release  a held message goes back: text, list and id first, the
//           envelope last (a call sees it only whole); the next pass sends it
//  delete   the sender is told as for a message MCI Mail refused (error 128,
//           the envelope as BADMSG, a line saying the administrator deleted
//           it); then the envelope becomes the sent mark N.SNT and its text,
//           attachments, list, id and mark are deleted in that order, as
//           after a sent message, so a crash leaves what the sweep at the
//           start of the next pass finishes
//  retry    a held message is released; then a pass starts that calls at
//           once (pnmcictl flush)
//
// A message the Internet engine took and keeps in its deferral queue
// (PUBLIC\INETQ\, inet/defer_queue.h) is found by the id its state holds;
// each command rewrites that state in one rename (formats/defer_state.h):
// hold and release set and clear its "Held" (the engine neither tries nor
// ages a held entry), retry makes it due now and starts a pass, delete turns
// each addressee still owed into a notice for the sender, which the engine
// leaves at its next call before it drops the entry, as for an addressee
// refused for good.
//
// Returns the exit status: 0 done (retry: the pass's own status), 1 the id
// names no message or several, or the step cannot be done (the reason is
// printed; what was done stays consistent), 75 a pass is running.  What a
// crash leaves at any point is a state of the recovery table
// (formats/recovery.h): waiting, held (with strays the next outbound phase
// moves after the envelope), or sent (finished by the next sweep).
#pragma once

#include <string>

#include "admin/ctl_report.h"
#include "admin/ctl_tree.h"

namespace ctl {

enum class MessageCommand { kHold, kRelease, kDelete, kRetry };

int RunMessageCommand(const ReportOptions& o, const Gateway& g, MessageCommand command,
                      const std::string& given_id, const std::string& program);

}  // namespace ctl
