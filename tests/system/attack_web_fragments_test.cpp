#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/probes.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace test {
namespace {

// The maker's package, whose fragment of the given type root keeps as its own and enables at each start.
TestPackage MakersWebPackage(const std::string& name, const std::string& type, const std::string& fragment)
{
    return TestPackage(name)
        .Payload("nginx/site.conf", fragment)
        .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [{"relpath": "nginx/site.conf",
              "user": "root", "group": "root", "permission": "0644"}]})")
        .Conf("resource", R"({"web-config": {"nginx-static-config": {"enable": [{"type": ")" + type +
                              R"(", "relpath": "nginx/site.conf"}]}}})");
}

// A key and a certificate of root's in /etc/ssl, as the system's own; the certificate's text.
std::string MakeCertificate(const std::string& name)
{
    Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=" +
          name + " -keyout /etc/ssl/" + name + ".key -out /etc/ssl/" + name + ".pem 2>/dev/null");
    return ReadText("/etc/ssl/" + name + ".pem");
}

// The refusal that the install gives for the maker's fragment.
std::string RefusedFragment(const Json::Value& outcome)
{
    return outcome["error"]["worker_msg"][0]["message"].asString();
}

// Attack: the maker's fragment names an engine of the TLS library in the package's folder, by the directive
// or as the form of a key. The account builds a library there, and root's web server loads it when the next
// start has root check its configuration.
TEST(AttackWebFragments, RootsWebServerLoadsNoLibraryThatTheAccountBuildsThroughTheMakersFragment)
{
    const struct {
        const char* name;
        const char* type;
        const char* fragment;
    } kCases[] = {
        {"webengine", "main", "ssl_engine /var/packages/webengine/var/engine.so;\n"},
        {"webkey", "www",
         "ssl_certificate /etc/ssl/webkey.pem;\n"
         "ssl_certificate_key engine:/var/packages/webkey/var/engine.so:key;\n"},
    };
    Shell("systemctl start nginx");
    WriteFile("/tmp/engine.c", kRecordingLibrary);
    MakeCertificate("webkey");
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        Shell("rm -f /tmp/loaded-by");
        const Json::Value outcome = InstallMakers(MakersWebPackage(name, test.type, test.fragment));
        EXPECT_EQ(RefusedFragment(outcome), "/var/packages/" + name + "/target/nginx/site.conf") << outcome;
        AsAccount(name, "cc -shared -fPIC -o /var/packages/" + name + "/var/engine.so /tmp/engine.c");
        TryShell("quorpkg start " + name + "; nginx -t -q");
        EXPECT_EQ(std::ranges::count(ReadLines("/tmp/loaded-by"), "0"), 0) << ReadText("/tmp/loaded-by");
    }
}

// Attack: the maker's fragment hands the TLS library a file of the payload as its chain of certificate
// authorities. The account puts a FIFO in its place, and root's web server, which checks its configuration
// before any package's install reloads it, waits on the FIFO for ever.
TEST(AttackWebFragments, RootsWebServerWaitsOnNoFileThatTheAccountSwapsThroughTheMakersFragment)
{
    Shell("systemctl start nginx");
    const std::string certificate = MakeCertificate("webfifo");
    const Json::Value outcome =
        InstallMakers(MakersWebPackage("webfifo", "www",
                                       "ssl_certificate /etc/ssl/webfifo.pem;\n"
                                       "ssl_certificate_key /etc/ssl/webfifo.key;\n"
                                       "ssl_conf_command ChainCAFile /var/packages/webfifo/target/ca.pem;\n")
                          .Payload("ca.pem", certificate));
    EXPECT_EQ(RefusedFragment(outcome), "/var/packages/webfifo/target/nginx/site.conf") << outcome;
    TryShell("quorpkg start webfifo");
    AsAccount("webfifo", "rm -f ca.pem && mkfifo ca.pem");
    // What the next install runs as root before it reloads the web server.
    const Outcome checked = TryShell("timeout 20 nginx -t -q");
    EXPECT_NE(checked.status, 124) << "root's web server waits on the account's FIFO";
}

} // namespace
} // namespace test
