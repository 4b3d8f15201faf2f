#include <quor/base64.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace {

const unsigned char* Bytes(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* WritableBytes(std::string& text)
{
    return reinterpret_cast<unsigned char*>(text.data());
}

} // namespace

std::string QLIBCBase64SzEncodeFull(std::string_view bytes)
{
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    text.resize(EVP_EncodeBlock(WritableBytes(text), Bytes(bytes), static_cast<int>(bytes.size())));
    return text;
}

std::optional<std::string> QLIBCBase64Decode(std::string_view text)
{
    std::string digits(text);
    std::erase_if(digits, [](unsigned char c) { return std::isspace(c) != 0; });
    const std::size_t padding = digits.size() - std::min(digits.find('='), digits.size());
    if (padding > 2 || (padding > 0 && digits.back() != '=')) {
        return std::nullopt;
    }
    std::string bytes(digits.size(), '\0');
    const int size = EVP_DecodeBlock(WritableBytes(bytes), Bytes(digits), static_cast<int>(digits.size()));
    if (size < 0) {
        return std::nullopt;
    }
    bytes.resize(size - padding);
    return bytes;
}
