#include <quor/szhash.h>

#include <quor/error.h>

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
