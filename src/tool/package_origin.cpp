#include "tool/package_origin.h"

#include "tool/package_paths.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"

namespace QUORPackageTool {
namespace {

constexpr char kMark[] = "conf/origin";
constexpr char kStranger[] = "stranger\n";

} // namespace

bool MarkAsStrangers(const std::string& dir)
{
    const std::string path = PackagePaths::At(dir).File(kMark);
    // The archive may bring something of its own under that name.
    if (!util::RemoveTree(path) || !util::SaveFile(path, kStranger, 0644, util::FileOwner{0, 0})) {
        PKG_LOG(LOG_ERR, "Failed to mark the origin, path=[%s] msg=[%m]", path.c_str());
        return false;
    }
    return true;
}

bool IsStrangersPackage(const std::string& pkg)
{
    if (!util::IsPlainName(pkg)) {
        return false;
    }
    const PackagePaths tree = PackagePaths::Installed(pkg);
    const util::UniqueFd mark = util::OpenRootOnlyFile(tree.Dir(), tree.File(kMark));
    return mark && util::ReadAll(mark.Get()) == kStranger;
}

bool RulesReach(const std::string& owner, const std::string& subject)
{
    return !IsStrangersPackage(owner) || IsStrangersPackage(subject);
}

} // namespace QUORPackageTool
