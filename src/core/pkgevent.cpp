/*
 * Delivers events inside the process: on() files a handler under its event's name in one of two
 * tables, and emit() calls the plain handlers first, then those that take data, in the order they
 * were added.
 */
#include "quorpkg/events.h"

#include <utility>

namespace QUORPackageCore {
namespace {

template <typename Table, typename... Arguments>
void CallHandlers(const Table& table, const std::string& event, const Arguments&... arguments)
{
    const auto found = table.find(event);
    if (found == table.end()) {
        return;
    }
    // By index: a handler may add others, which wait for the next emit.
    const auto& handlers = found->second;
    for (std::size_t i = 0, count = handlers.size(); i < count; ++i) {
        handlers[i](arguments...);
    }
}

} // namespace

PackageEventServiceImpl::PackageEventServiceImpl() = default;
PackageEventServiceImpl::~PackageEventServiceImpl() = default;

void PackageEventServiceImpl::on(const std::string& event, DataHandler handler)
{
    dataHandlers_[event].push_back(std::move(handler));
}

void PackageEventServiceImpl::on(const std::string& event, PlainHandler handler)
{
    plainHandlers_[event].push_back(std::move(handler));
}

void PackageEventServiceImpl::emit(const std::string& event, const Json::Value& data)
{
    CallHandlers(plainHandlers_, event);
    // Looked up after the plain handlers have run, so a data handler that one of them adds for
    // this event is still called.
    CallHandlers(dataHandlers_, event, event, data);
}

} // namespace QUORPackageCore
