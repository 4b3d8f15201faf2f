// quorwebapi --exec api=NAME method=NAME version=N [KEY=VALUE...] runner=USER: one call of the web API,
// whose reply it prints as JSON.
//
// Like the recorder, it appends its arguments, separated by tabs, as one line to
// /var/log/qvx/quorwebapi.calls, and /var/log/qvx/quorwebapi.hook, when there is one, decides the outcome.
// Of the APIs it carries out the OAuth scopes; every other call succeeds without an effect.

#include <quor/oauth_scope.h>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kRecord[] = "/var/log/qvx/quorwebapi";

bool Record(int argc, char** argv)
{
    std::string line;
    for (int at = 1; at < argc; ++at) {
        line += (at > 1 ? "\t" : "") + std::string(argv[at]);
    }
    line += '\n';
    FILE* calls = std::fopen((std::string(kRecord) + ".calls").c_str(), "a");
    const bool written = calls != nullptr && std::fputs(line.c_str(), calls) >= 0;
    return (calls == nullptr || std::fclose(calls) == 0) && written;
}

Json::Value Parsed(const std::string& text)
{
    Json::Value value;
    return Json::Reader().parse(text, value, false) ? value : Json::Value(text);
}

Json::Value Scope(const std::map<std::string, std::string>& params)
{
    Json::Value reply;
    const std::string method = params.contains("method") ? params.at("method") : "";
    QUOR::OAuthScopes scopes;
    if (method == "list") {
        reply["data"]["scopes"] = scopes.List();
        reply["success"] = true;
    } else if (method == "set" || method == "delete") {
        const char* parameter = method == "set" ? "scope" : "id";
        reply["success"] =
            params.contains(parameter) && (method == "set" ? scopes.Set(Parsed(params.at(parameter)))
                                                           : scopes.Delete(Parsed(params.at(parameter))));
    } else {
        reply["success"] = false;
    }
    return reply;
}

} // namespace

int main(int argc, char** argv)
{
    if (!Record(argc, argv)) {
        return 1;
    }
    const std::string hook = std::string(kRecord) + ".hook";
    if (access(hook.c_str(), F_OK) == 0) {
        std::vector<char*> shell = {const_cast<char*>("/bin/sh"), const_cast<char*>(hook.c_str())};
        shell.insert(shell.end(), argv + 1, argv + argc);
        shell.push_back(nullptr);
        execv("/bin/sh", shell.data());
        return 1;
    }
    std::map<std::string, std::string> params;
    for (int at = 1; at < argc; ++at) {
        const std::string argument = argv[at];
        if (const auto equals = argument.find('='); equals != std::string::npos) {
            params[argument.substr(0, equals)] = argument.substr(equals + 1);
        }
    }
    Json::Value reply;
    reply["success"] = true;
    if (params["api"] == "QUOR.Core.OAuth.Scope") {
        reply = Scope(params);
    }
    Json::FastWriter writer;
    std::fputs(writer.write(reply).c_str(), stdout);
    return 0;
}
