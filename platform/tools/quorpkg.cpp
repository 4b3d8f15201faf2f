// The package command of QVX. Each command is one call of the library.

#include <quorpkg/auto_upgrade.h>
#include <quorpkg/operation.h>

#include <json/writer.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

using namespace QUORPackageOperation;

constexpr int kExitUsage = 2;
constexpr char kLanguage[] = "enu";
constexpr char kUsage[] = R"(usage: quorpkg install ARCHIVE...   install, upgrade or repair packages
       quorpkg uninstall NAME       remove a package and keep its data
       quorpkg start NAME...        start packages
       quorpkg stop NAME...         stop packages
       quorpkg list [FIELD...]      list the installed packages, with fields such as status
       quorpkg serverlist           list what the package store offers
       quorpkg chkupgradepkg        run the scheduled check for updates
)";

// Prints the answer of a query that succeeded, and otherwise the context, on one line. A store's list is
// megabytes, so it goes out as it is written rather than as one more copy in a text; the writer that does so
// is slower, so the others are written whole.
int Report(const OperationContext& context, const Json::Value* answer = nullptr, bool streamed = false)
{
    const bool failed = context.HasError();
    // Not a conditional of the two: the context's data comes by value, and the answer would be copied.
    const Json::Value data = failed || answer == nullptr ? context.GetData() : Json::Value();
    const Json::Value& shown = failed || answer == nullptr ? data : *answer;
    if (streamed) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
        writer->write(shown, &std::cout);
        std::cout << '\n';
    } else {
        std::cout << Json::FastWriter().write(shown);
    }
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

int Run(const std::string& command, const std::vector<std::string>& arguments)
{
    const std::set<std::string> names(arguments.begin(), arguments.end());
    Json::Value answer;
    if (command == "install" && !arguments.empty()) {
        return Report(*InstallPackagesFromQbx(arguments, /*daemonReload=*/true, /*job=*/""));
    }
    if (command == "uninstall" && arguments.size() == 1) {
        Json::Value answers;
        return Report(*UninstallPackage(arguments.front(), answers, kLanguage, ""));
    }
    if (command == "start" && !arguments.empty()) {
        return Report(*StartPackages(names, command, kLanguage, ""));
    }
    if (command == "stop" && !arguments.empty()) {
        return Report(*StopPackages(names, command, kLanguage, ""));
    }
    if (command == "list") {
        return Report(*GetInstalledInfoList(/*force=*/true, "", kLanguage, arguments, answer), &answer);
    }
    if (command == "serverlist" && arguments.empty()) {
        return Report(*GetServerList(/*force=*/true, /*official=*/true, kLanguage, answer), &answer,
                      /*streamed=*/true);
    }
    if (command == "chkupgradepkg" && arguments.empty()) {
        // The empty language stands for that of the system's mail.
        const bool checked = QUORPackageTool::PMSCheckUpgrade(/*act=*/true, nullptr, "", nullptr);
        answer["success"] = checked;
        return Report(OperationContext(answer));
    }
    std::cerr << kUsage;
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    return argc < 2 ? Run("", {}) : Run(argv[1], {argv + 2, argv + argc});
}
