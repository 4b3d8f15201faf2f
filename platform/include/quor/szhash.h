#pragma once

#include <string>
#include <vector>

// The string hash of the core system library: text keys to text values, owned by whoever allocated it. A
// negative result sets the core error.

struct QLIBSZHASH;

/// A new empty hash; `buckets` only sizes it. Null when memory runs out.
QLIBSZHASH* QLIBCSzHashAlloc(int buckets);
void QLIBCSzHashFree(QLIBSZHASH* hash);

/// Sets a key, replacing its value.
int QLIBCSzHashSetValue(QLIBSZHASH* hash, const char* key, const char* value);
/// The value of a key, valid until the key changes; null when it is absent.
const char* QLIBCSzHashGetValue(const QLIBSZHASH* hash, const char* key);
int QLIBCSzHashRemoveKey(QLIBSZHASH* hash, const char* key);
/// Appends the keys, in the hash's own order, and gives their number.
int QLIBCSzHashEnumKey(const QLIBSZHASH* hash, std::vector<std::string>& keys);

/// Appends to a growable text: `*buffer` (null or from malloc) holds `*capacity` bytes and grows as needed.
int QLIBCStrCat(char** buffer, int* capacity, const char* text);
