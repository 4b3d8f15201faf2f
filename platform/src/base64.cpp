#include <quor/base64.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

// Written here rather than taken from a crypto library: loading one costs every process that links this
// library a millisecond, for a codec of a few lines.
namespace {

constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotADigit = -1;

constexpr std::array<int, 256> ValuesOfDigits()
{
    std::array<int, 256> values{};
    values.fill(kNotADigit);
    for (std::size_t value = 0; value < kDigits.size(); ++value) {
        values[static_cast<unsigned char>(kDigits[value])] = static_cast<int>(value);
    }
    return values;
}

constexpr std::array<int, 256> kValues = ValuesOfDigits();

} // namespace

std::string QLIBCBase64SzEncodeFull(std::string_view bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            group = group << 8 | (i < taken ? static_cast<unsigned char>(bytes[at + i]) : 0U);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            text += i <= taken ? kDigits[group >> (18 - 6 * i) & 0x3f] : '=';
        }
    }
    return text;
}

std::optional<std::string> QLIBCBase64Decode(std::string_view text)
{
    std::string digits;
    digits.reserve(text.size());
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) {
            digits += c;
        }
    }
    // Whole groups of four, with one or two '=' only at the very end.
    const std::size_t padding = digits.size() - std::min(digits.find('='), digits.size());
    if (digits.size() % 4 != 0 || padding > 2 || (padding > 0 && digits.back() != '=')) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(digits.size() / 4 * 3);
    for (std::size_t at = 0; at < digits.size(); at += 4) {
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char digit = digits[at + i];
            const int value = digit == '=' ? 0 : kValues[static_cast<unsigned char>(digit)];
            if (value == kNotADigit) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        for (int shift = 16; shift >= 0; shift -= 8) {
            bytes += static_cast<char>(group >> shift & 0xff);
        }
    }
    bytes.resize(bytes.size() - padding);
    return bytes;
}
