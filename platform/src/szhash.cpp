#include <quor/szhash.h>

#include <quor/error.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

struct QLIBSZHASH {
    std::map<std::string, std::string> entries;
};

QLIBSZHASH* QLIBCSzHashAlloc(int /*buckets*/)
{
    auto* hash = new (std::nothrow) QLIBSZHASH;
    if (hash == nullptr) {
        QLIBC_SET_ERROR(CoreError::kOutOfMemory);
    }
    return hash;
}

void QLIBCSzHashFree(QLIBSZHASH* hash)
{
    delete hash;
}

int QLIBCSzHashSetValue(QLIBSZHASH* hash, const char* key, const char* value)
{
    if (hash == nullptr || key == nullptr || value == nullptr) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    hash->entries[key] = value;
    return 0;
}

const char* QLIBCSzHashGetValue(const QLIBSZHASH* hash, const char* key)
{
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    const auto entry = hash->entries.find(key);
    return entry == hash->entries.end() ? nullptr : entry->second.c_str();
}

int QLIBCSzHashRemoveKey(QLIBSZHASH* hash, const char* key)
{
    if (hash == nullptr || key == nullptr) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    if (hash->entries.erase(key) == 0) {
        QLIBC_SET_ERROR(CoreError::kKeyNotFound);
        return -1;
    }
    return 0;
}

int QLIBCSzHashEnumKey(const QLIBSZHASH* hash, std::vector<std::string>& keys)
{
    if (hash == nullptr) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    for (const auto& entry : hash->entries) {
        keys.push_back(entry.first);
    }
    return static_cast<int>(hash->entries.size());
}

int QLIBCStrCat(char** buffer, int* capacity, const char* text)
{
    if (buffer == nullptr || capacity == nullptr || text == nullptr) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    const std::size_t used = *buffer == nullptr ? 0 : std::strlen(*buffer);
    const std::size_t needed = used + std::strlen(text) + 1;
    if (*buffer == nullptr || needed > static_cast<std::size_t>(*capacity)) {
        void* grown = std::realloc(*buffer, needed * 2);
        if (grown == nullptr) {
            QLIBC_SET_ERROR(CoreError::kOutOfMemory);
            return -1;
        }
        *buffer = static_cast<char*>(grown);
        (*buffer)[used] = '\0';
        *capacity = static_cast<int>(needed * 2);
    }
    std::strcat(*buffer + used, text);
    return 0;
}
