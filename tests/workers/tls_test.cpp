/*
 * Checks two workers that register a package's services: "certificate-config", through files in a
 * shared folder and calls of the register and unregister tools, and "tls-profile", through the TLS
 * profile library and its JSON record. Tests acquire at postinst and release at preuninst, where a
 * release for an upgrade leaves the registration in place. Both workers give out copies of the
 * package's programs. Refused requests are judged by what they leave, which has to be nothing.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

#include <quor/tls_profile.h>

namespace test {
namespace {

using QUORPackageTool::kTypeUpgrade;

const std::string kCertificates = "/usr/local/share/certificate.d";
// This is JSON text, spliced into requests and into expected results alike. The key "x" has no
// counterpart in the other service entries of the certificate tests, and it has to come through
// unchanged.
const std::string kService =
    R"({"service": "web", "display_name": "Web", "display_name_i18n": "a:b", "x": 1})";
// The outer list holds the calls and the inner one a call's arguments: one call, with the
// package's name.
const std::vector<Strings> kOneCall = {{"demo"}};
const std::string kCopies = "/usr/local/share/tls-profile.d/demo/";

// The services are the keys of the record's object, and getMemberNames() returns them sorted. That
// is why a test expects "plain" before "web" although its request lists "web" first.
Strings JoinedServices()
{
    return ReadJson("/var/lib/qvx/tls_profile.json").getMemberNames();
}

TEST(CertConfig, TheRegistrationLastsFromInstallToUninstall)
{
    ResourceDriver driver(TestPackage("demo").Payload("reload", "program"), "certificate-config",
                          R"({"reloader-relpath": "reload", "services": [)" + kService + "]}");
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_EQ(ReadText(kCertificates + "/demo"), "program");
    EXPECT_EQ(ModeOf(kCertificates + "/demo"), 0755U);
    // The file is not the request as it stands: the reloader's path is dropped, the owner and
    // isPkg are added, and the services are kept word for word.
    EXPECT_EQ(ReadJson(kCertificates + "/demo.cfg"),
              J(R"({"owner": "demo", "isPkg": true, "services": [)" + kService + "]}"));
    EXPECT_EQ(ToolCalls("quorcrtregister"), kOneCall);

    // The new version's acquire keeps or releases them.
    EXPECT_TRUE(driver.Release(TIMING_PREUNINST, kTypeUpgrade));
    EXPECT_EQ(List(kCertificates), (Strings{"demo", "demo.cfg"}));
    EXPECT_TRUE(ToolCalls("quorcrtunregister").empty());

    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
    // A failing unregister tool must not stop an uninstall: the release succeeds, and both files
    // go.
    ScriptTool("quorcrtunregister", "exit 1");
    EXPECT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(ToolCalls("quorcrtunregister"), kOneCall);
    EXPECT_EQ(List(kCertificates), Strings{});
}

TEST(CertConfig, WithoutAReloaderOrAUserAllIsRoots)
{
    ResourceDriver driver(TestPackage("demo").Without("conf/privilege"), "certificate-config",
                          R"({"services": [)" + kService + "]}");
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_EQ(List(kCertificates), Strings{"demo.cfg"});
    EXPECT_EQ(ReadJson(kCertificates + "/demo.cfg")["owner"], "root");
    EXPECT_EQ(ModeOf(kCertificates), 0755U);

    // Registering is stricter than unregistering: if the register tool fails, the acquire fails
    // too.
    ScriptTool("quorcrtregister", "exit 1");
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
}

TEST(CertConfig, RegistersNothingForAnEmptyOrMalformedRequest)
{
    ResourceDriver driver(TestPackage("demo"), "certificate-config");
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST));
    // In turn: services that are no list, a second service without display_name_i18n, and a
    // reloader outside the payload. The latter two also hold the valid kService, so one bad part
    // must refuse the whole request before a file is written or the tool is called.
    for (const std::string& request :
         Strings{R"({"services": "web"})",
                 R"({"services": [)" + kService + R"(, {"service": "b", "display_name": "B"}]})",
                 R"({"reloader-relpath": "../../../bin/sh", "services": [)" + kService + "]}"}) {
        SCOPED_TRACE(request);
        driver.SetRequest(J(request));
        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
    }
    EXPECT_EQ(List(kCertificates), Strings{});
    EXPECT_TRUE(ToolCalls("quorcrtregister").empty());
}

TEST(TlsProfileConfig, JoinsWithAbsolutePathsAndLeavesByItsRecord)
{
    // The reloader copies the rendered web.conf to /tmp. Finding "ciphers" there later proves that
    // the template was rendered and that the reloader ran after it.
    const std::string reloader =
        "#!/bin/sh\ncp /usr/quor/etc/security-profile/tls-profile/config/web.conf /tmp\n";
    ResourceDriver driver(TestPackage("demo").Payload("reload", reloader, 0755).Payload("tls", "ciphers"),
                          "tls-profile", R"({"system-service": true, "extra": 1, "services": [
        {"service": "web", "reloader-relpath": "reload", "mustache-relpath": "tls", "x": 1},
        {"service": "plain"}]})");
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    // The record differs from the request: system-service is forced to false, the unknown
    // top-level key is dropped, and each relpath becomes the absolute path of a copy named after
    // the service. Unknown keys inside a service stay.
    EXPECT_EQ(driver.Own(), J(R"({"system-service": false, "services": [
        {"service": "web", "reloader-path": "/usr/local/share/tls-profile.d/demo/web.reloader",
         "mustache-path": "/usr/local/share/tls-profile.d/demo/web.mustache", "x": 1},
        {"service": "plain"}]})"));
    EXPECT_EQ(ReadText("/tmp/web.conf"), "ciphers");
    EXPECT_EQ(ModeOf(kCopies + "web.reloader"), 0755U);
    EXPECT_EQ(ModeOf(kCopies + "web.mustache"), 0644U);

    // What the framework runs and renders later is the copy, whatever the package does with its own files.
    Shell("chown demo " + driver.Target("reload") + " && echo 'touch /tmp/owned' >" +
          driver.Target("reload"));
    quortls::APIProvider().execute_service_reloader();
    EXPECT_FALSE(Exists("/tmp/owned"));

    EXPECT_TRUE(driver.Release(TIMING_PREUNINST, kTypeUpgrade));
    EXPECT_EQ(JoinedServices(), (Strings{"plain", "web"}));
    EXPECT_EQ(List(kCopies), (Strings{"web.mustache", "web.reloader"}));

    // With the request emptied, only the record made by the acquire can still tell which services
    // to leave and which copies to delete.
    driver.SetRequest(Json::objectValue);
    EXPECT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(JoinedServices(), Strings{});
    EXPECT_FALSE(Exists(kCopies));
}

TEST(TlsProfileConfig, RefusesFilesThatThePackagesAccountMayChange)
{
    ResourceDriver driver(
        TestPackage("demo").Payload("reload", "#!/bin/sh\n", 0755).Payload("tls", "ciphers"), "tls-profile",
        R"({"services": [
        {"service": "web", "reloader-relpath": "reload", "mustache-relpath": "tls"}]})");
    // Each command changes one file, so that the account owns it, anyone may write to it, or it is
    // a link out of the payload.
    for (const char* attack : {"chown demo reload", "chmod o+w tls", "rm tls && ln -s /etc/shadow tls"}) {
        SCOPED_TRACE(attack);
        Shell("cd " + driver.Target("") + " && " + attack);
        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
        EXPECT_EQ(JoinedServices(), Strings{});
        // Both files are restored whichever command ran. The rm has to come first, since writing
        // to tls while it is a link would write into /etc/shadow.
        Shell("cd " + driver.Target("") +
              " && rm -f tls && printf ciphers >tls && chown root reload && chmod 644 tls");
    }
    // The restored files are accepted, so the refusals above came from the changes and not from
    // the request.
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST));
}

TEST(TlsProfileConfig, OneInvalidServiceJoinsNone)
{
    ResourceDriver driver(TestPackage("demo"), "tls-profile");
    // Each bad entry follows the valid service "a"; with "5" the list is [{"service": "a"}, 5]. A
    // worker that joined services one by one before checking them all would leave "a" joined or
    // recorded.
    for (const std::string service :
         {R"({"service": "b", "reloader-relpath": 1})", R"({"service": "b", "mustache-relpath": 1})",
          R"({"service": "b", "reloader-relpath": "../../../bin/true"})", R"({"service": ""})", "5"}) {
        SCOPED_TRACE(service);
        driver.SetRequest(J(R"({"services": [{"service": "a"}, )" + service + "]}"));
        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
        EXPECT_EQ(JoinedServices(), Strings{});
        EXPECT_EQ(driver.Own(), J("{}"));
    }
}

} // namespace
} // namespace test
