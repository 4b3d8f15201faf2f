#pragma once

#include <json/forwards.h>

#include <string>

namespace QUORPackageCore {

inline constexpr char kFeedsFile[] = "/usr/quor/etc/packages/feeds";

/// The file that keeps one server list in one language. A language that is not a plain name has no file, so
/// its list is never fresh and never stored.
class ListCache {
public:
    enum class Source {
        Quor,
        Other
    };
    enum class Stage {
        Raw,
        Filtered
    };

    ListCache(Source source, Stage stage, const std::string& language);

    /// A list of the feeds also goes stale when the feeds file changes.
    bool IsFresh() const;
    /// Sets `list` when the file is fresh and holds a non-empty object.
    bool Load(Json::Value& list) const;
    /// A failure is only logged: the list is then fetched again.
    void Store(const Json::Value& list) const;
    void Evict() const;

private:
    const char* SourceName() const { return source_ == Source::Quor ? "quor" : "other"; }

    Source source_;
    std::string path_;
};

} // namespace QUORPackageCore
