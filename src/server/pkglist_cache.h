#pragma once

#include "core/roots_entries.h"

#include <json/forwards.h>

#include <ctime>
#include <string>
#include <utility>

namespace QUORPackageCore {

/// The path of the cache file `name` in one language; empty for a language that is not a plain name.
std::string ListCachePath(const char* name, const std::string& language);

/// The file that keeps one server list. With an empty path the list is never fresh and never stored.
class ListCache {
public:
    enum class Source {
        Quor,
        Other
    };

    /// What the list is made from besides the server's answer.
    enum class Basis {
        Server,
        Registry // filtered by the installed packages
    };

    ListCache(Source source, std::string path, Basis basis = Basis::Server);

    /// A list of the feeds also goes stale when the feeds file changes, and one filtered by the installed
    /// packages when the registry changes.
    bool IsFresh() const;
    /// Sets `list` when the file is fresh and holds a non-empty object.
    bool Load(Json::Value& list) const;
    /// A failure is only logged: the list is then fetched again.
    void Store(const Json::Value& list) const;
    void Evict() const;

private:
    Source source_;
    std::string path_;
    Basis basis_;
    // When the filters began to read the registry: a list stored later is dated back to it.
    timespec readAt_;
};

} // namespace QUORPackageCore
