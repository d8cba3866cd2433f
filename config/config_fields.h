// config/config_fields: the eleven settings of the configuration form, bound
// to their GatewayConfig fields, with the checks that both the form and the
// options for scripts apply.  No screen here.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "common/gateway_config.h"

namespace config {

enum class FieldKind : unsigned char {
  kText,        // trailing blanks removed, nothing else tested
  kPortList,    // one of kPorts, without regard to case
  kSpeedList,   // one of kSpeeds
  kMnpList,     // one of kMnpModes
  kNumber,      // required; empty: the access number for the speed
  kRequired,    // required (REMS name, login name)
};

struct ConfigFieldInfo {
  const char* label;      // as the form shows it
  int label_col;          // so that the label ends at column 29
  int row;                // row of the form window's text area
  std::size_t offset;     // of the text field in MCI.DEF
  std::size_t slot;       // the field's width in MCI.DEF
  int input_width;        // columns the form shows
  int max_length;         // characters the field takes: the input width, within its slot
  bool upper;             // letters become capitals as typed
  bool required;          // never saved empty
  bool masked;            // shown as the mask character
  FieldKind kind;
  const char* option;     // its name for the options (--set NAME=VALUE)
};

constexpr int kConfigFieldCount = 11;
extern const ConfigFieldInfo kConfigFields[kConfigFieldCount];
// Field numbers (indexes into kConfigFields).
enum : int {
  kFieldPort, kFieldBaud, kFieldPrefix, kFieldNumber, kFieldRems, kFieldLogin,
  kFieldPassword, kFieldInit, kFieldMnp, kFieldPoll, kFieldSmf,
};

constexpr char kPasswordMask = '*';
// Mask cells the password field shows whenever it holds a password, however
// long it is: the screen tells that one is set, never its length.
constexpr int kPasswordMaskWidth = 8;

extern const char* const kPorts[4];
extern const char* const kSpeeds[8];
extern const char* const kMnpModes[3];
// The entries of a list field (empty for the other kinds).
std::span<const char* const> FieldList(FieldKind kind);
// True when text equals one of the entries without regard to case.
bool InFieldList(FieldKind kind, const char* text);

// The dial-in access numbers the form proposes: the one for speeds above
// 2400 bps, and the one for 2400 bps and below.  The engine dials the
// service's default address for both (a number written as host:port dials
// that address instead); an administrator replaces them with the numbers the
// service gives.
constexpr const char* kAccessNumberHighSpeed = "1-800-555-0196";
constexpr const char* kAccessNumberLowSpeed = "1-800-555-0124";
// The access number for the speed in a baud rate text (decimal digits after
// optional blanks and sign; anything else counts as 0).
const char* DefaultNumberFor(const char* baud_rate);

// Decimal digits after optional blanks and a sign, as C's atoi reads them;
// anything else gives 0.  Values beyond the range of int saturate.
int ParseDecimal(const char* text);

// The field's text buffer inside the record.
char* FieldBuffer(common::GatewayConfig& config, int field);
const char* FieldBuffer(const common::GatewayConfig& config, int field);

// The defaults the form applies to a loaded record: an empty poll interval
// becomes "60", an empty SMF version "70" (the REMS name default is the load's).
void ApplyFormDefaults(common::GatewayConfig& config);

// The checks of the accepted form, in the form's order.  Returns the
// message, or null when the record passes.
const char* SmfVersionProblem(const common::GatewayConfig& config);   // "SMF Version must be 70 or 71!"
const char* PollIntervalProblem(const common::GatewayConfig& config); // "Connection Period must be greater than 0!"

// True when the field's letters become capitals as typed: the table's rule,
// except for the password when the connection string keeps it as typed
// (formats/connection_words: password=as-typed).
bool FieldInCapitals(int field, bool password_as_typed);

// Index of the field whose option name is `name`, or -1.
int FieldByOption(const std::string& name);

}  // namespace config
