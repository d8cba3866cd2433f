// common/allow_list: the in-place canonical form of a sender entry.
#include "common/allow_list.h"

namespace common {

void NormaliseSenderEntry(std::string& text, const char* local_workgroup) {
  text = formats::CanonicalSenderEntry(text, local_workgroup ? local_workgroup : "");
}

}  // namespace common
