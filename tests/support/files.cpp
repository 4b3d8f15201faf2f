/*
 * Gives the tests short helpers for files, links and JSON. Helpers that change or inspect a path
 * throw when the system call fails, so a broken setup ends the test at once, while ReadText, List
 * and TargetOf turn a failure into an empty result.
 */
#include "support/files.h"

#include "util/file.h"
#include "util/json.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/fileop.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace test {
namespace {

// The exception takes its cause from errno, so `worked` has to come straight from a call that sets
// it.
void Require(bool worked, const std::string& what)
{
    if (!worked) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

struct stat StatusOf(const std::string& path)
{
    struct stat status {};
    // lstat describes a link itself and not its target, which carries over to ModeOf and OwnerOf.
    Require(lstat(path.c_str(), &status) == 0, "stat " + path);
    return status;
}

} // namespace

void MakeFolder(const std::string& path, mode_t mode)
{
    Require(QUORFSMkdirP(path, kKeepOwner, kKeepGroup, mode) == 0, "mkdir " + path);
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode)
{
    MakeFolder(util::DirName(path));
    Require(util::SaveFile(path, content, mode), "write " + path);
}

void MakeLink(const std::string& target, const std::string& path)
{
    MakeFolder(util::DirName(path));
    // symlink fails on an existing path. The result is ignored because there is often nothing to
    // remove.
    unlink(path.c_str());
    Require(symlink(target.c_str(), path.c_str()) == 0, "link " + path);
}

void WriteScript(const std::string& path, const std::string& shellCommands)
{
    WriteFile(path, "#!/bin/sh\n" + shellCommands + "\n", 0755);
}

void WriteJson(const std::string& path, const Json::Value& value)
{
    WriteFile(path, util::ToCompactJson(value));
}

std::string ReadText(const std::string& path)
{
    return util::ReadFile(path).value_or("");
}

Strings ReadLines(const std::string& path)
{
    Strings lines = util::Split(ReadText(path), "\n");
    // A final line break yields an empty last piece: "a\nb\n" gives two lines, not three.
    if (lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

Json::Value ReadJson(const std::string& path)
{
    // A missing file gives null, but one with broken JSON throws.
    return Exists(path) ? J(ReadText(path)) : Json::Value();
}

Strings List(const std::string& folder)
{
    return util::ListDirectory(folder).value_or(Strings());
}

bool Exists(const std::string& path)
{
    return util::IsPresent(path);
}

mode_t ModeOf(const std::string& path)
{
    // Keeps the setuid, setgid and sticky bits along with the permissions and drops the file type.
    return StatusOf(path).st_mode & ALLPERMS;
}

std::string OwnerOf(const std::string& path)
{
    const struct stat status = StatusOf(path);
    const passwd* user = getpwuid(status.st_uid);
    const group* userGroup = getgrgid(status.st_gid);
    // An id without an account is shown as its number.
    return (user != nullptr ? user->pw_name : std::to_string(status.st_uid)) + ":" +
           (userGroup != nullptr ? userGroup->gr_name : std::to_string(status.st_gid));
}

std::string TargetOf(const std::string& path)
{
    return util::ReadLink(path).value_or("");
}

Json::Value J(const std::string& text)
{
    auto value = util::ParseJson(text);
    if (!value) {
        throw std::invalid_argument("not JSON: " + text);
    }
    return *value;
}

Json::Value Reparsed(const Json::Value& value)
{
    // Numbers built in code may differ in type from parsed ones, which JsonCpp treats as unequal;
    // the trip through text evens that out.
    return J(util::ToCompactJson(value));
}

Strings Each(const Json::Value& elements, const std::string& key)
{
    Strings members;
    for (const Json::Value& element : elements) {
        // An element that lacks the key adds an empty string, so positions still match.
        members.push_back(element[key].asString());
    }
    return members;
}

} // namespace test
