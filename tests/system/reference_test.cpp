#include "quorpkg/package_info.h"
#include "quorpkg/resource.h"
#include "support/lifecycle.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace test {
namespace {

// The maker's reference, PACKAGES.md, is read by this convention. Under "## conf/resource" each worker has a
// heading "### `TYPE`". The first fenced json block below it is a whole conf/resource; a fenced sh block, if
// any, makes the files that the request names, in the folder that examples/pack packs (its "package" folder
// is the payload). NAME in either stands for the package's name. A line that begins with "*In a maker's
// package only:*" has the example of a public worker installed signed, and one that begins with "*Not in the
// sandbox:*" is not installed.
struct Example {
    std::string request;
    std::string files;
    bool makersOnly = false;
    bool notInSandbox = false;
};

std::string Reference()
{
    return ReadText(CHECKOUT "/PACKAGES.md");
}

std::map<std::string, Example> Examples()
{
    std::istringstream lines(Reference());
    std::map<std::string, Example> examples;
    Example* example = nullptr;
    std::string* block = nullptr;
    bool inResources = false;
    for (std::string line; std::getline(lines, line);) {
        if (block) {
            if (line == "```") {
                block = nullptr;
            } else {
                *block += line + '\n';
            }
        } else if (line.starts_with("## ")) {
            inResources = line == "## conf/resource";
            example = nullptr;
        } else if (inResources && line.starts_with("### `") && line.ends_with('`')) {
            example = &examples[line.substr(5, line.size() - 6)];
        } else if (example && line == "```json" && example->request.empty()) {
            block = &example->request;
        } else if (example && line == "```sh" && example->files.empty()) {
            block = &example->files;
        } else if (example && line.starts_with("```")) {
            block = &example->files;
            ADD_FAILURE() << "a block of another kind: " << line;
        } else if (example) {
            example->makersOnly = example->makersOnly || line.starts_with("*In a maker's package only:*");
            example->notInSandbox = example->notInSandbox || line.starts_with("*Not in the sandbox:*");
        }
    }
    return examples;
}

std::string Named(std::string text, const std::string& name)
{
    for (std::size_t at = text.find("NAME"); at != std::string::npos;
         at = text.find("NAME", at + name.size())) {
        text.replace(at, 4, name);
    }
    return text;
}

bool IsInternal(const std::string& type)
{
    for (const auto* row = QUORPackageTool::Resource::g_BuiltinWorkers; row->id != nullptr; ++row) {
        if (row->id == type && row->internal != 0) {
            return true;
        }
    }
    return false;
}

// A maker who reads the reference finds every worker and every INFO key that the library knows.
TEST(Reference, NamesEveryWorkerWithAnExampleAndEveryInfoKey)
{
    const std::map<std::string, Example> examples = Examples();
    for (const auto* row = QUORPackageTool::Resource::g_BuiltinWorkers; row->id != nullptr; ++row) {
        const auto found = examples.find(row->id);
        EXPECT_TRUE(found != examples.end() && !found->second.request.empty()) << row->id;
    }
    const std::string reference = Reference();
    for (const auto& [type, key] : QUORPackageTool::getInfoFieldsMap()) {
        EXPECT_NE(reference.find('`' + key + '`'), std::string::npos) << key;
    }
}

// The package of an example; with `plainPrivilege` its conf/privilege is the one that every stranger may
// have, so that only the worker can be what refuses it.
TestPackage PackageOf(const std::string& name, const Example& example, bool plainPrivilege)
{
    TestPackage package(name);
    package.Info("install_dep_services", "pgsql").Conf("resource", Named(example.request, name));
    std::string files = Named(example.files, name);
    if (plainPrivilege) {
        files += "\necho '{\"defaults\": {\"run-as\": \"package\"}}' >conf/privilege";
    }
    package.BeforePacking("mkdir package && tar xzf package.tgz -C package && (true\n" + files +
                          "\n) && tar czf package.tgz -C package . && rm -r package");
    return package;
}

// Each example request installs, starts, stops and goes, in a stranger's package where the worker is public
// and the reference does not say otherwise, so that a maker who copies one gets what it says; and where it
// says that only the maker's packages may use it, a stranger's package with it does not install and start.
TEST(Reference, EachExampleRequestInstallsAndRunsWhereTheReferenceSays)
{
    Shell("systemctl start nginx pgsql-adapter");
    for (const auto& [type, example] : Examples()) {
        if (example.notInSandbox) {
            continue;
        }
        SCOPED_TRACE(type);
        const std::string name = "x" + type;
        const bool makers = IsInternal(type) || example.makersOnly;
        if (makers) {
            const bool installed =
                InstallFromQbx(PackageOf(name, example, true), Signer::kStranger)["success"] == true;
            EXPECT_FALSE(installed && TryShell("quorpkg start " + name).status == 0);
            TryShell(Named("quorpkg stop NAME; quorpkg uninstall NAME", name));
        }
        const Json::Value outcome =
            InstallFromQbx(PackageOf(name, example, false), makers ? Signer::kMaker : Signer::kStranger);
        if (outcome["success"] != true) {
            ADD_FAILURE() << outcome["error"]
                          << Shell("journalctl -q -t system_test | grep -v QUORPKG: | tail -n 5");
            continue;
        }
        for (const char* command : {"start", "stop", "uninstall"}) {
            const Outcome done = TryShell("quorpkg --text " + std::string(command) + " " + name);
            EXPECT_EQ(done.status, 0)
                << command << '\n'
                << done.output << done.errors
                << Shell("journalctl -q -t quorpkg -t quorpkgctl | grep -v QUORPKG: | tail -n 5");
        }
    }
}

} // namespace
} // namespace test
