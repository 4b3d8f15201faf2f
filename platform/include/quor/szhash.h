#pragma once

#include <map>
#include <string>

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
