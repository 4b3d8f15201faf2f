#include "quorpkg/resource.h"
#include "resource/request_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace test {
namespace {

using namespace QUORPackageTool::Resource;
using RequestKeys::Key;
using RequestKeys::Kind;

Json::Value ToJson(std::span<const Key> keys)
{
    Json::Value object(Json::objectValue);
    for (const Key& key : keys) {
        const std::string kind(RequestKeys::NameOf(key.kind));
        if (key.kind == Kind::kObject || key.kind == Kind::kObjects) {
            Json::Value& nested = object[std::string(key.name)][kind];
            nested = ToJson(key.keys);
            if (key.open) {
                object[std::string(key.name)]["open"] = true;
            }
        } else {
            object[std::string(key.name)] = kind;
        }
    }
    return object;
}

// The table that examples/pack reads: each type's keys, as the kind's name or {"object"|"objects": {...}}.
std::string TableText()
{
    Json::Value table(Json::objectValue);
    for (const RequestKeys::Request& request : RequestKeys::kBuiltinRequests) {
        table[std::string(request.type)] = ToJson(request.keys);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, table) + "\n";
}

TEST(RequestKeys, HasOneEntryForEachTypeOfTheBuiltinRows)
{
    std::set<std::string> rows;
    for (const BuiltinWorker* row = g_BuiltinWorkers; row->id != nullptr; ++row) {
        rows.insert(row->id);
    }
    std::multiset<std::string> entries;
    for (const RequestKeys::Request& request : RequestKeys::kBuiltinRequests) {
        entries.insert(std::string(request.type));
    }
    for (const std::string& type : entries) {
        EXPECT_TRUE(rows.contains(type)) << type << " has no built-in row";
        EXPECT_EQ(entries.count(type), 1U) << type;
    }
    for (const std::string& type : rows) {
        EXPECT_TRUE(entries.contains(type)) << type << " has no entry in the table of request keys";
    }
}

TEST(RequestKeys, ExamplesHoldTheLibrarysTable)
{
    std::ifstream file(CHECKOUT "/examples/resource-keys.json");
    std::stringstream text;
    text << file.rdbuf();
    const std::string table = TableText();
    EXPECT_TRUE(text.str() == table)
        << "examples/resource-keys.json, which examples/pack reads, should hold:\n"
        << table;
}

} // namespace
} // namespace test
