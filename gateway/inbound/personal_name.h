// gateway/inbound/personal_name: personal names of MCI Mail senders in the
// directory form "Surname, Given names", properly capitalised.
//
// MCI Mail gives a sender as free text, usually "Given names Surname",
// sometimes with a generational suffix ("Jr") or trailing matter ("/ MCI ID:
// 123-4567", "(remark)").  NormalisePersonalName rewrites such a name in place
// so that the inbound conversion can derive a nickname from it.  Upper-casing
// goes through the country table of the DOS layer, so accented letters follow
// the code page; upper-casing never lower-cases.
//
// Names are NUL-terminated byte strings in the DOS code page.  Every routine
// here takes the size of the caller's buffer and never writes past it: a
// result that would not fit is cut at the buffer's end.  A reordered name is
// at most two bytes longer than the input (", " in place of one blank, and a
// period after a closing "Jr" or "Sr"), so a buffer of strlen + 3 bytes always
// holds the whole result.  Nothing here fails or logs.
#pragma once

#include <cstddef>
#include <string>

namespace gateway::inbound {

// Byte 255, shown as a blank by the code page: stands for the blank behind a
// surname particle ("Van", "De") while the name is taken apart.
constexpr unsigned char kParticleMark = 0xFF;

// The character upper-cased through the DOS country table; when the DOS layer
// reports failure, only a-z change (to A-Z).
char UpcaseChar(char c);
// Upper-cases text from its start to its NUL the same way.
void UpcaseTail(char* text);

// The steps of NormalisePersonalName, offered for tests.
// Removes blanks (byte 32 only) at both ends and reduces inner runs to one.
void CollapseBlanks(char* name);
// Upper-cases every character directly behind a blank, an apostrophe, a hyphen
// or byte 255, taking the separators in that order.
void CapitaliseAfterSeparators(char* name);
// Upper-cases the character directly behind every "Mc".
void CapitaliseAfterMc(char* name);
// Replaces the blank behind each particle ("St.", "De", "Del", "Della", "Di",
// "De La", "Van", "Running") by kParticleMark; for each particle the search
// stops at its first occurrence that no blank follows.
void ProtectParticles(char* name);
// Finds the first suffix of the table (" Jr", " Sr", " Iii", " Iv", " III",
// " IV", " (", " [", " {", " -", " @", " #", " /", " \") that occurs in name,
// adds "." behind a closing " Jr" or " Sr", upper-cases from " Iii" and " Iv"
// on, and cuts the name at the suffix's blank.  Returns true and the text
// behind that blank in suffix, or false (name unchanged, suffix empty).
bool SplitNameSuffix(char* name, std::size_t size, std::string& suffix);

// Rewrites name (buffer of size bytes) in place: "john smith" becomes "Smith,
// John", "mary o'brien-mcdonald jr" "O'Brien-McDonald, Mary Jr.".  A name that
// already holds a comma is only capitalised.
void NormalisePersonalName(char* name, std::size_t size);

}  // namespace gateway::inbound
