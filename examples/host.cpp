// A host program: installs the archives that it is given, and lists what is installed.
#include <quorpkg/operation.h>

#include <iostream>

int main(int argc, char** argv)
{
    using namespace QUORPackageOperation;
    const auto batch = InstallPackagesFromQbx({argv + 1, argv + argc}, /*daemonReload=*/true, /*job=*/"");
    Json::Value list;
    GetInstalledInfoList(/*force=*/true, "admin", "enu", {"status"}, list);
    for (const Json::Value& package : list["packages"]) {
        std::cout << package["id"].asString() << ' ' << package["version"].asString() << '\n';
    }
    return batch->HasError() ? 1 : 0;
}
