#pragma once

#include "quorpkg/package_info.h"
#include "quorpkg/resource.h"
#include "support/package.h"

#include <optional>
#include <string>

namespace test {

using QUOR::PkgUtils::TIMING;
using enum QUOR::PkgUtils::TIMING;

/// A package that is placed already, with its user and its request, for a program of its own to drive.
struct PlacedPackage {
    std::string name;
};

/// Drives the workers of one resource type through the framework, for a package that is placed as installed
/// and has its user and group:
///
///     ResourceDriver linker(TestPackage("demo").Payload("bin/tool", ""), "usr-local-linker", R"({"bin":
///     ["bin/*"]})"); EXPECT_TRUE(linker.Acquire(TIMING_STARTUP));
class ResourceDriver {
public:
    using Kind = std::optional<QUORPackageTool::PKG_INSTALLATION_TYPE>;

    ResourceDriver(const TestPackage& package, std::string id, const std::string& requestJson = "{}");
    ResourceDriver(const PlacedPackage& package, std::string id);

    /// Without a kind, the operation is the one that the timing usually belongs to.
    bool Acquire(TIMING timing, Kind kind = {});
    bool Release(TIMING timing, Kind kind = {});
    bool Update(const Json::Value& arguments = Json::objectValue);

    /// The type's members of conf/resource and conf/resource.own.
    void SetRequest(const Json::Value& request) const;
    void SetOwn(const Json::Value& own) const;
    Json::Value Own() const;

    /// What the workers have told the user so far.
    Json::Value Errors() const { return resp_.GetErrJsonArray(); }
    /// /var/packages/<name>
    const std::string& Dir() const { return dir_; }
    /// The path of a payload file as workers spell it.
    std::string Target(const std::string& relPath) const { return dir_ + "/target/" + relPath; }

private:
    std::string id_;
    std::string dir_;
    QUORPackageTool::PackageInfo info_;
    QUOR::PkgUtils::WorkerResp resp_;
};

/// Makes the library read conf/resource and conf/privilege anew after a test has changed them.
void ForgetCachedConf();

/// The output of SQL statements run by the database's superuser, one row a line, the columns by "|".
std::string Sql(const std::string& statements, const std::string& database = "postgres");

/// The databases other than the server's own, each as "name|owner", in the order of their names.
std::string Databases();

} // namespace test
