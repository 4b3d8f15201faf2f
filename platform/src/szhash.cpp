#include <quor/szhash.h>

#include <quor/error.h>

#include <cstdlib>
#include <cstring>
#include <new>

QLIBSZHASH* QLIBCSzHashAlloc(int /*capacity*/)
{
    return new (std::nothrow) QLIBSZHASH();
}

void QLIBCSzHashFree(QLIBSZHASH* hash)
{
    delete hash;
}

int QLIBCSzHashSetValue(QLIBSZHASH* hash, const char* key, const char* value)
{
    if (!hash || !key || !value) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    hash->entries.insert_or_assign(key, value);
    return 0;
}

const char* QLIBCSzHashGetValue(QLIBSZHASH* hash, const char* key)
{
    if (!hash || !key) {
        return nullptr;
    }
    const auto found = hash->entries.find(key);
    return found == hash->entries.end() ? nullptr : found->second.c_str();
}

int QLIBCSzHashRemoveKey(QLIBSZHASH* hash, const char* key)
{
    if (!hash || !key) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    if (hash->entries.erase(key) == 0) {
        QLIBC_SET_ERROR(CoreError::kKeyNotFound);
        return -1;
    }
    return 0;
}

int QLIBCSzHashEnumKey(QLIBSZHASH* hash, std::vector<std::string>& keys)
{
    if (!hash) {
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
    if (!buffer || !capacity || !text) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    const std::size_t used = *buffer ? std::strlen(*buffer) : 0;
    const std::size_t needed = used + std::strlen(text) + 1;
    if (!*buffer || needed > static_cast<std::size_t>(*capacity)) {
        void* grown = std::realloc(*buffer, needed * 2);
        if (!grown) {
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
