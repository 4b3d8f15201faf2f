#include "util/json.h"

#include "util/file.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <streambuf>

namespace util {
namespace {

const Json::Value* Find(const Json::Value& object, std::string_view key)
{
    return object.isObject() ? object.find(key.data(), key.data() + key.size()) : nullptr;
}

template <typename Result>
std::optional<Result> Convert(const Json::Value& value, Result (Json::Value::*conversion)() const)
{
    try {
        return (value.*conversion)();
    } catch (const Json::Exception&) {
        return std::nullopt;
    }
}

/// An output stream's buffer that writes to a descriptor in pieces of a fixed size.
class FdStreamBuffer : public std::streambuf {
public:
    explicit FdStreamBuffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    /// Writes what is buffered; false once any write failed.
    bool Flush()
    {
        failed_ =
            failed_ || !WriteAll(fd_, std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())));
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return !failed_;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!Flush()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return Flush() ? 0 : -1; }

private:
    int fd_;
    bool failed_ = false;
    std::array<char, std::size_t{64} * 1024> buffer_{};
};

} // namespace

std::optional<Json::Value> ParseJson(std::string_view text, std::string* errors)
{
    Json::Reader reader;
    try {
        Json::Value value;
        if (reader.parse(text.data(), text.data() + text.size(), value, false)) {
            return value;
        }
    } catch (const Json::Exception&) {
        // Nested too deeply.
    }
    if (errors) {
        *errors = reader.getFormattedErrorMessages();
    }
    return std::nullopt;
}

std::optional<Json::Value> LoadJsonFile(const std::string& path)
{
    const auto text = ReadFile(path);
    return text ? ParseJson(*text) : std::nullopt;
}

std::optional<Json::Value> LoadJsonFileWithin(const std::string& root, const std::string& path,
                                              std::size_t limit)
{
    const auto text = ReadFileWithin(root, path, limit);
    return text ? ParseJson(*text) : std::nullopt;
}

bool SaveJsonFile(const std::string& path, const Json::Value& value, std::optional<mode_t> mode)
{
    return SaveFile(path, Json::FastWriter().write(value), mode);
}

bool SaveLargeJsonFile(const std::string& path, const Json::Value& value, std::optional<mode_t> mode)
{
    // A tree of megabytes goes out as it is written, not as a second copy in one text.
    return SaveFileBy(
        path,
        [&](int fd) {
            FdStreamBuffer buffer(fd);
            std::ostream stream(&buffer);
            Json::StreamWriterBuilder builder;
            builder["indentation"] = "";
            const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
            return writer->write(value, &stream) == 0 && (stream << '\n') && buffer.Flush();
        },
        mode);
}

std::string ToCompactJson(const Json::Value& value)
{
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    return writer.write(value);
}

const Json::Value& Member(const Json::Value& object, std::string_view key)
{
    const Json::Value* member = Find(object, key);
    return member != nullptr ? *member : Json::Value::nullSingleton();
}

bool HasMember(const Json::Value& object, std::string_view key)
{
    return Find(object, key) != nullptr;
}

Json::Value MemberOrEmptyObject(const Json::Value& object, std::string_view key)
{
    const Json::Value* member = Find(object, key);
    return member != nullptr ? *member : Json::Value(Json::objectValue);
}

const Json::Value& IfObject(const Json::Value& value)
{
    return value.isObject() ? value : Json::Value::nullSingleton();
}

const Json::Value& IfArray(const Json::Value& value)
{
    return value.isArray() ? value : Json::Value::nullSingleton();
}

Json::Value& MakeObject(Json::Value& value)
{
    return value.isObject() ? value : value = Json::objectValue;
}

Json::Value& MakeArray(Json::Value& value)
{
    return value.isArray() ? value : value = Json::arrayValue;
}

std::optional<std::string> AsString(const Json::Value& value)
{
    return Convert(value, &Json::Value::asString);
}

std::optional<bool> AsBool(const Json::Value& value)
{
    return Convert(value, &Json::Value::asBool);
}

std::optional<int> AsInt(const Json::Value& value)
{
    return Convert(value, &Json::Value::asInt);
}

std::optional<unsigned> AsUInt(const Json::Value& value)
{
    return Convert(value, &Json::Value::asUInt);
}

std::optional<std::int64_t> AsInt64(const Json::Value& value)
{
    return Convert(value, &Json::Value::asInt64);
}

std::optional<std::uint64_t> AsUInt64(const Json::Value& value)
{
    return Convert(value, &Json::Value::asUInt64);
}

std::optional<double> AsDouble(const Json::Value& value)
{
    return Convert(value, &Json::Value::asDouble);
}

std::string TextMember(const Json::Value& object, std::string_view key)
{
    return ConvertMember(object, key, AsString, "");
}

bool FlagMember(const Json::Value& object, std::string_view key)
{
    return ConvertMember(object, key, AsBool, false);
}

std::optional<std::string> OptionalTextMember(const Json::Value& object, std::string_view key)
{
    const Json::Value* member = Find(object, key);
    return member != nullptr ? AsString(*member) : std::nullopt;
}

std::string StringMember(const Json::Value& object, std::string_view key, std::string_view fallback)
{
    const Json::Value& member = Member(object, key);
    return member.isString() ? member.asString() : std::string(fallback);
}

bool BoolMember(const Json::Value& object, std::string_view key, bool fallback)
{
    const Json::Value& member = Member(object, key);
    return member.isBool() ? member.asBool() : fallback;
}

int IntMember(const Json::Value& object, std::string_view key, int fallback)
{
    const Json::Value& member = Member(object, key);
    return member.isInt() ? member.asInt() : fallback;
}

bool ArrayContains(const Json::Value& array, const Json::Value& element)
{
    return array.isArray() && std::find(array.begin(), array.end(), element) != array.end();
}

} // namespace util
