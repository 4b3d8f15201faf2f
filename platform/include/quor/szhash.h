#pragma once

#include <map>
#include <string>
#include <vector>

// The string table of the core system library: values by key, as key=value files are handed out.

struct QLIBSZHASH {
    std::map<std::string, std::string> entries;
};

/// An empty table; `capacity` is a hint. The caller frees it with QLIBCSzHashFree.
QLIBSZHASH* QLIBCSzHashAlloc(int capacity);
void QLIBCSzHashFree(QLIBSZHASH* hash);
/// Replaces the value of `key`; 0 on success, negative with the core error set on a bad argument.
int QLIBCSzHashSetValue(QLIBSZHASH* hash, const char* key, const char* value);
/// The value of `key`, valid until the table changes; null when the key is not there.
const char* QLIBCSzHashGetValue(QLIBSZHASH* hash, const char* key);
int QLIBCSzHashRemoveKey(QLIBSZHASH* hash, const char* key);
/// Appends the keys, in the table's own order, and gives their number.
int QLIBCSzHashEnumKey(QLIBSZHASH* hash, std::vector<std::string>& keys);

/// Appends to a growable text: `*buffer` (null, or from malloc) holds `*capacity` bytes and grows as needed.
int QLIBCStrCat(char** buffer, int* capacity, const char* text);
