// Free text functions of the administration library: percent encoding (in
// its own namespace, apart from the runtime's C functions of the same names),
// the support-ticket test, trimming, case, replacement, key/value splitting,
// splitting and joining, number tests and two file-system queries. Stateless.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vqpct {
void percentEncode(std::string& out, const std::string& text, const std::string& chars);
void percentEncode(std::vector<std::string>& out, const std::vector<std::string>& in, const std::string& chars);
void percentDecode(std::string& out, const std::string& text);
}  // namespace vqpct

bool isStringTKR(const std::string& text);

// The text as one single-quoted shell word; a ' inside becomes '\''.
std::string shellQuote(const std::string& text);

void trimLeft(std::string& s, const std::string& chars);
void trimRight(std::string& s, const std::string& chars);
void trim(std::string& s, const std::string& chars);
void toLower(std::string& s);
void toUpper(std::string& s);
unsigned replaceAllSubstrg(std::string& text, const std::string& from, const std::string& to);
int stringToKeyValue(std::string& key, std::string& value, std::string& text, std::string& seps);

int stringToVector(std::vector<std::string>* out, const std::string& text, const std::string& seps);
int stringToSet(std::set<std::string>* out, const std::string& text, const std::string& seps);
int stringListToContainer(const std::string& text, const std::string& sep, std::vector<std::string>* out);
std::string containerToString(const std::vector<std::string>& items, const std::string& sep);
std::string toString(const std::vector<std::string>& items, const std::string& sep);
std::string toString(const std::set<std::string>& items, const std::string& sep);
std::string mapToString(const std::map<std::string, std::string>& items, const std::string& sep,
                        const std::string& term);
std::string toString(int v);
std::string toString(unsigned int v);
std::string toString(long v);
std::string toString(unsigned long v);
template <class T>
std::string toString(T v);
template <>
inline std::string toString<bool>(bool v) { return v ? "1" : "0"; }
template <>
inline std::string toString<std::string>(std::string v) { return v; }

const std::string* getValue(const std::map<std::string, std::string>& items, const std::string& key);

bool isInt(const std::string& text);
bool isDecimal(const std::string& text);
// The older build's FLOAT: at most one ".", and the rest an integer.
bool isFloat(const std::string& text);
bool isUnsingedDecimal(const std::string& text);
bool isStringAlpha(const std::string& text);
long getFileSize(const std::string& path);
unsigned long getFreeDiskSpace(const std::string& path);
