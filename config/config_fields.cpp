// config/config_fields: the settings table and its checks.
#include "config/config_fields.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "common/text.h"

namespace config {

#define PN_FIELD(member) offsetof(common::GatewayConfig, member), sizeof(common::GatewayConfig::member)

// The rows must stay in the order of the kField... numbers, because those index this table
// directly. A row moved alone would bind a field's checks to another setting's text.
const ConfigFieldInfo kConfigFields[kConfigFieldCount] = {
    {"Modem Port:", 19, 0, PN_FIELD(modem_port), 5, 4, false, true, false, FieldKind::kPortList, "modem-port"},
    {"Baud Rate:", 20, 1, PN_FIELD(baud_rate), 5, 5, false, true, false, FieldKind::kSpeedList, "baud-rate"},
    {"Dialing Prefix:", 15, 2, PN_FIELD(dial_prefix), 39, 39, true, false, false, FieldKind::kText, "dialing-prefix"},
    {"Number to Dial:", 15, 3, PN_FIELD(phone_number), 39, 39, true, true, false, FieldKind::kNumber, "number"},
    {"MCI REMS Name:", 16, 5, PN_FIELD(rems_name), 39, 39, false, true, false, FieldKind::kRequired, "rems-name"},
    {"MCI Login Name:", 15, 6, PN_FIELD(login_name), 19, 19, true, true, false, FieldKind::kRequired, "login-name"},
    {"MCI Password:", 17, 7, PN_FIELD(password), 19, 19, true, false, true, FieldKind::kText, "password"},
    {"Modem Init String:", 12, 9, PN_FIELD(modem_init), 39, 39, true, false, false, FieldKind::kText, "init-string"},
    {"Software MNP:", 17, 10, PN_FIELD(software_mnp), 9, 9, true, false, false, FieldKind::kMnpList, "mnp"},
    {"Poll for New Mail Every:", 6, 12, PN_FIELD(poll_interval), 4, 4, false, false, false, FieldKind::kText, "poll"},
    {"SMF Version:", 18, 13, PN_FIELD(smf_version), 2, 2, false, false, false, FieldKind::kText, "smf-version"},
};

#undef PN_FIELD

const char* const kPorts[4] = {"COM1", "COM2", "COM3", "COM4"};
const char* const kSpeeds[8] = {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "57600"};
const char* const kMnpModes[3] = {"AUTO", "OFF", "ON"};

// The spans point at the constant arrays above, so callers may keep them. Kinds without a list get
// an empty span, which makes InFieldList false for them.
std::span<const char* const> FieldList(FieldKind kind) {
  switch (kind) {
    case FieldKind::kPortList: return kPorts;
    case FieldKind::kSpeedList: return kSpeeds;
    case FieldKind::kMnpList: return kMnpModes;
    default: return {};
  }
}

bool InFieldList(FieldKind kind, const char* text) {
  for (const char* entry : FieldList(kind))
    if (common::EqualNoCase(entry, text)) return true;
  return false;
}

int ParseDecimal(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;  // blanks only: a tab is no blank
  bool negative = false;
  // Takes at most one sign and steps past it: "-5" gives -5, but "+-5" stops at the second sign
  // and gives 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Clamping after each digit keeps the next multiplication from overflowing on long input. The
    // limit is one above INT_MAX so that, once negated, it still reaches INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

const char* DefaultNumberFor(const char* baud_rate) {
  // "2400" gives the low-speed number and "4800" the high-speed one; an empty text counts as 0 and
  // so gets the low-speed number.
  return ParseDecimal(baud_rate) > 2400 ? kAccessNumberHighSpeed : kAccessNumberLowSpeed;
}

char* FieldBuffer(common::GatewayConfig& config, int field) {
  return reinterpret_cast<char*>(&config) + kConfigFields[field].offset;
}

const char* FieldBuffer(const common::GatewayConfig& config, int field) {
  return reinterpret_cast<const char*>(&config) + kConfigFields[field].offset;
}

void ApplyFormDefaults(common::GatewayConfig& config) {
  if (config.poll_interval[0] == '\0') common::CopyText(config.poll_interval, "60");
  if (config.smf_version[0] == '\0') common::CopyText(config.smf_version, "70");
}

const char* SmfVersionProblem(const common::GatewayConfig& config) {
  const int version = ParseDecimal(config.smf_version);
  return (version == 70 || version == 71) ? nullptr : "SMF Version must be 70 or 71!";
}

const char* PollIntervalProblem(const common::GatewayConfig& config) {
  return ParseDecimal(config.poll_interval) > 0 ? nullptr : "Connection Period must be greater than 0!";
}

bool FieldInCapitals(int field, bool password_as_typed) {
  if (field == kFieldPassword && password_as_typed) return false;
  return kConfigFields[field].upper;
}

int FieldByOption(const std::string& name) {
  // The match is exact, including case, unlike that of InFieldList. Test for -1 before passing the
  // result to FieldBuffer.
  for (int i = 0; i < kConfigFieldCount; ++i)
    if (name == kConfigFields[i].option) return i;
  return -1;
}

}  // namespace config
