/*
 * Gathers what a user is shown before an install or upgrade, and reads wizard files and texts for
 * other callers. queryPackageWizard unpacks an archive into a temporary folder of its own, takes
 * the license, verifies the archive, lets PrepareToRunWizard vet what was unpacked, and only then
 * has the info service load the wizard from there. PMReadUIFileContent, getUIDefaultValues and
 * PMSGetText stand apart from that path: the first two check and walk wizard JSON, the last looks
 * up a text of an installed package. Files that a package's account may have changed are read only
 * within their folder and up to kPackageFileLimit.
 */
#include "quorpkg/wizard.h"

#include "lifecycle/extracted_archive.h"
#include "lifecycle/third_party_rules.h"
#include "privilege/privilege_support.h"
#include "quorpkg/info_service.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/privilege.h"
#include "quorpkg/qbx_service.h"
#include "quorpkg/tool.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/key_value.h>

#include <filesystem>
#include <sys/mman.h>

namespace QUORPackageTool {

// kTypeNone has no entry here, so a caller must settle the type first or handle a miss.
const std::map<PKG_INSTALLATION_TYPE, std::string> UIFileMapping{
    {kTypeInstall, "install_uifile"},
    {kTypeUpgrade, "upgrade_uifile"},
    {kTypeUninstall, "uninstall_uifile"},
};

namespace {

using QUORPackageCore::Modules;
using QUORPackageCore::PackageQbxService;

// 1 << 20 is 1048576 bytes, or 1 MiB.
constexpr unsigned kMaxLicenseSize = 1 << 20;

// Fails only for a license that is there but is no real file or cannot be read. An archive without
// one, or one that it cannot be extracted from, counts as success and leaves info.license alone.
bool LoadLicense(const std::string& archive, const std::string& dir, PackageInfo& info)
{
    const std::string path = dir + "/LICENSE";
    if (Modules::getPackageQbxService().ExtractFile(archive, dir, "LICENSE") != PackageQbxService::kOk ||
        !util::IsPresent(path)) {
        return true;
    }
    // Only root can write to the folder yet, so the file stays what it was found to be.
    if (!util::IsRealFile(path) || !PMReadFile(path.c_str(), kMaxLicenseSize, info.license, nullptr)) {
        PKG_LOG(LOG_ERR, "Failed to read license file LICENSE in %s", path.c_str());
        return false;
    }
    return true;
}

// A wizard can be a script, so the archive must earn the same trust as for an install.
bool PrepareToRunWizard(const std::string& package, const std::string& dir, bool isMakers)
{
    // The install that follows tells the user the cause.
    std::string cause;
    // The order matters: the name is checked before anything uses it, and the tree is sanitized
    // before the rules are read from it. A maker's package skips the two third-party checks.
    if (!util::IsPlainName(package) || !QUORPackageCore::SanitizeExtractedArchive(dir) ||
        (!isMakers && !(QUORPackageCore::KeepsPrivilegeRules(package, dir) &&
                        QUORPackageCore::MayUseAccount(package, dir, cause)))) {
        return false;
    }
    // Comes last, so that a tree that failed a check above never has its attributes revised.
    if (!Privilege::ReviseFileAttr(package, dir, true,
                                   isMakers ? Privilege::Origin::Maker : Privilege::Origin::ThirdParty)) {
        PKG_LOG(LOG_ERR, "Failed to revise files before running wizard, pkg=[%s]", package.c_str());
        return false;
    }
    return true;
}

// The caller must have filled info.package, since nothing here sets it before it is used. True
// means that nothing stands in the way of going on, not that a wizard was found.
bool QueryWizard(const std::string& archive, PackageInfo& info, PKG_INSTALLATION_TYPE type,
                 const std::string& language, const std::string& userName)
{
    if (archive.empty()) {
        PKG_LOG(LOG_ERR, "Wrong parameters, file name should not be empty");
        return false;
    }
    // The folder is removed with this object at every return, so whatever reads the unpacked files
    // has to finish within this function.
    const util::TempDir work = MakeWorkingDirectory();
    if (!work) {
        PKG_LOG(LOG_ERR, "Failed to generate temp filename");
        return false;
    }
    const std::string& dir = work.Path();
    // Has to come before PrepareToRunWizard revises the files, because LoadLicense counts on root
    // alone being able to write to the folder.
    if (!LoadLicense(archive, dir, info)) {
        return false;
    }
    // kOk marks a maker's package and kNotMakers a third party's; both go on. With any other
    // verdict the query ends well but without a wizard, and the license read above stays in info.
    const int verdict = Modules::getPackageQbxService().VerifyFile(archive, dir, "");
    if (verdict != PackageQbxService::kOk && verdict != PackageQbxService::kNotMakers) {
        // The install will say what is wrong with the archive.
        return true;
    }
    if (!PrepareToRunWizard(info.package, dir, verdict == PackageQbxService::kOk)) {
        return false;
    }
    // Without a given type, the package's presence decides: an installed one gets the upgrade
    // wizard, any other the install wizard.
    if (type == kTypeNone) {
        type = PMSCheckPackage(info.package) ? kTypeUpgrade : kTypeInstall;
    }
    auto& infoService = Modules::getPackageInfoService();
    if (type == kTypeInstall) {
        return infoService.LoadInstallWizardByPath(userName, language, dir, archive, info);
    }
    // A type other than install or upgrade, such as kTypeUninstall, succeeds here with nothing
    // loaded.
    return type != kTypeUpgrade ||
           infoService.LoadUpgradeWizardByPath(userName, language, dir, archive, info);
}

// The order of the folders counts, as PMSGetText stops at the first that has the text. qvxuidir
// only decides between the default and ui_dirs; its own value is not used.
std::vector<std::string> UiFolders(const PackageInfo& info)
{
    if (info.qvxuidir.empty()) {
        return {"ui"};
    }
    std::vector<std::string> folders;
    for (const auto& [name, folder] : info.extra->ui_dirs) {
        folders.push_back(folder);
    }
    return folders;
}

} // namespace

bool PackageManager::queryPackageWizard(const std::string& archivePath, PackageInfo& info,
                                        PKG_INSTALLATION_TYPE type, const char* language,
                                        const char* userName)
{
    if (!QueryWizard(archivePath, info, type, util::OrEmpty(language), util::OrEmpty(userName))) {
        PKG_LOG(LOG_ERR, "Failed to load wizard, pkg=[%s]", info.package.c_str());
        return false;
    }
    return true;
}

// A valid file is an array whose steps each hold an "items" array: [{"items": []}] passes, and so
// does [], but {"items": []} does not. The result must be checked before out is used, because a
// file that parses but has the wrong shape has already replaced it.
bool PMReadUIFileContent(const std::string& path, Json::Value& out)
{
    // A wizard of the package's own, whose account may have made it a link.
    const auto text =
        util::ReadFileWithin(std::filesystem::path(path).parent_path(), path, kPackageFileLimit);
    if (!text) {
        PKG_LOG(LOG_ERR, "Failed to read file [%s]", path.c_str());
        return false;
    }
    std::string complaint;
    auto steps = util::ParseJson(*text, &complaint);
    if (!steps) {
        PKG_LOG(LOG_ERR, "Failed to do parsing [%s] for [%s]", complaint.c_str(), path.c_str());
        return false;
    }
    out = std::move(*steps);
    if (!out.isArray()) {
        PKG_LOG(LOG_ERR, "Failed to parse [%s], it should be an array", path.c_str());
        return false;
    }
    for (const Json::Value& step : out) {
        if (!util::Member(step, "items").isArray()) {
            PKG_LOG(LOG_ERR, "Failed to parse [%s], items attribute should be an array", path.c_str());
            return false;
        }
    }
    return true;
}

// Walks the whole tree, a node before its children, and collects each key with its default. Where
// a key comes twice the later one wins: defaults "80" and then "81" for "port" leave "81". A plain
// value has no children, which ends the recursion.
void getUIDefaultValues(Json::Value node, Json::Value& out)
{
    if (util::HasMember(node, "key") && util::HasMember(node, "defaultValue")) {
        const auto key = util::AsString(node["key"]);
        const auto value = util::AsString(node["defaultValue"]);
        if (key && value) {
            util::MakeObject(out)[*key] = *value;
        }
    }
    for (const Json::Value& child : node) {
        getUIDefaultValues(child, out);
    }
}

namespace {

// The package's account owns its target, and the reader of the texts goes by a path. So it reads a copy of no
// more than a package's file may hold, from a regular file inside the target.
bool GetSectionValueWithin(const std::string& target, const std::string& path, const std::string& section,
                           const std::string& key, std::string& value)
{
    // A failed read makes no descriptor, so the test of copy below also keeps *content from being
    // used when it is empty. The reader opens the copy anew by its path and so starts at its first
    // byte, though WriteAll left this descriptor at the end. That path holds only while copy is
    // open.
    const auto content = util::ReadFileWithin(target, path, kPackageFileLimit);
    const util::UniqueFd copy(content ? memfd_create("strings", MFD_CLOEXEC) : -1);
    return copy && util::WriteAll(copy.Get(), *content) &&
           QLIBCFileGetSectionValue(util::DescriptorPath(copy.Get()), section, key, value) == 0;
}

} // namespace

// Gives an empty string for a bad name or language and for a package whose info does not load, so
// a caller cannot tell these apart.
std::string PMSGetText(const std::string& package, const std::string& language, const std::string& section,
                       const std::string& key)
{
    const PackagePaths tree = PackagePaths::Installed(package);
    PackageInfo info;
    if (!util::IsPlainName(package) || !PMSLoadPKGInfoFile(tree.Dir(), info, nullptr, InfoMask::kNone)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to load [%s] info", package.c_str());
        return {};
    }
    // No language leaves the texts folder itself; a language names no other folder.
    if (!language.empty() && !util::IsPlainName(language)) {
        return {};
    }
    std::string text;
    for (const std::string& folder : UiFolders(info)) {
        // With folder "ui" and language "enu" this is ui/texts/enu/strings below the target. An
        // empty language gives ui/texts//strings, which the system takes as ui/texts/strings.
        const std::string path =
            util::Format("%s/%s/texts/%s/strings", tree.Target().c_str(), folder.c_str(), language.c_str());
        if (GetSectionValueWithin(tree.Target(), path, section, key, text)) {
            break;
        }
    }
    return text;
}

} // namespace QUORPackageTool
