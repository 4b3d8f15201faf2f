/*
 * Checks the cache of package icons, which is filled from a store's link, from Base64 text or from
 * an installed package's info. A request names source, package, version and file, gets back a path
 * for the web server, and stores the image only if it is complete and of a known type. The cache
 * on disk is the state the tests look at: its names, its total size, the versions it keeps and who
 * owns it.
 */
#include "quorpkg/icons.h"
#include "support/processes.h"
#include "support/store.h"

#include <quor/base64.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>

namespace test {
namespace {

using namespace QUORPackageTool;

const std::string kCache = "/var/cache/pkglist.tmp/icon/";
const std::string kPng = PngImage();

class Icons : public testing::Test {
protected:
    // The source is either a link or the image itself as Base64. Without `fill` the call only
    // looks into the cache.
    bool FromServer(const char* version, const std::string& source, bool fill = true)
    {
        return PMSGetServerImage("STORE", "app", version, "72.png", source.c_str(), webPath.data(),
                                 static_cast<int>(webPath.size()), fill);
    }

    bool FromInfo(PKG_INFO_TYPE type, const char* package, const char* file)
    {
        return PMSGetInstallImage(type, "INST", package, "1", file, webPath.data(),
                                  static_cast<int>(webPath.size()), true);
    }

    std::array<char, 64> webPath{};
};

TEST_F(Icons, AreDownloadedOnceAndOnlyWhenAsked)
{
    WebServer server;
    const std::string url = server.Serve("/icon", {.body = kPng, .contentType = "image/png"});

    EXPECT_FALSE(FromServer("1", url, false));
    // The path is given even though the icon is not cached yet, so a caller can tell where it will
    // be.
    EXPECT_STREQ(webPath.data(), "/pkgicon/STORE/app/1/72.png");
    EXPECT_TRUE(FromServer("1", url));
    // Answered from the cache, which the single request below confirms.
    EXPECT_TRUE(FromServer("1", url));

    EXPECT_EQ(ReadText(kCache + "STORE/app/1/72.png"), kPng);
    EXPECT_EQ(server.Requests("/icon").size(), 1U);
}

TEST_F(Icons, StopsAnIconThatNeverEndsAtTheSizeOfOne)
{
    WebServer server;
    // A sparse file: it claims a terabyte and takes no space on the disk.
    Shell("truncate -s 1T /tmp/endless");
    SystemLog log;
    EXPECT_FALSE(
        FromServer("1", server.Serve("/endless", {.contentType = "image/png", .file = "/tmp/endless"})));
    EXPECT_TRUE(log.Contains("Failed to receive file, more than 2097151 bytes"));
    EXPECT_EQ(Shell("find " + kCache + " -type f"), "");
}

// A page waits for its icons: one that trickles without end is given up within its bound, whatever the
// retries.
TEST_F(Icons, ThatNeverEndGiveUpWithinTheBoundOfOne)
{
    constexpr auto kBound = std::chrono::seconds(6);
    WebServer server;
    // Sends one byte every 200 ms, so the connection never looks idle and only a bound on the
    // total time can end it.
    const std::string url = server.Serve(
        "/slow", {.body = "x", .contentType = "image/png", .repeatEvery = std::chrono::milliseconds(200)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(FromServer("1", url));
    // The bound covers all attempts together. The extra second is room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound + std::chrono::seconds(1));
    EXPECT_EQ(Shell("find " + kCache + " -type f"), "");
}

TEST_F(Icons, ThatAreNoImagesAreNotKept)
{
    WebServer server;
    // Each source is wrong in one way: missing, of a wrong type, one byte over the limit of
    // 2097151, or mislabelled. The Base64 ones are too short, no image, or an image with its last
    // byte cut or one byte added.
    for (const std::string& source :
         {server.Url("/missing"), server.Serve("/page", {.body = kPng, .contentType = "text/html"}),
          server.Serve("/huge", {.body = std::string(2'097'152, 'x'), .contentType = "image/jpeg"}),
          server.Serve("/mislabelled", {.body = kPng, .contentType = "image/jpeg"}),
          QLIBCBase64SzEncodeFull("\x89PNG six"), QLIBCBase64SzEncodeFull("no image, though long"),
          QLIBCBase64SzEncodeFull("\x89PNG\r\n\x1A\n but no chunks"),
          QLIBCBase64SzEncodeFull(kPng.substr(0, kPng.size() - 1)), QLIBCBase64SzEncodeFull(kPng + "x"),
          QLIBCBase64SzEncodeFull("\xFF\xD8\xFF\xE0 a header and no frame \xFF\xD9"),
          std::string("not Base64, is it?")}) {
        EXPECT_FALSE(FromServer("1", source)) << source;
        EXPECT_FALSE(Exists(kCache + "STORE/app/1"));
    }
    // The same image unharmed is accepted, so the refusals above come from what was changed.
    EXPECT_TRUE(FromServer("1", QLIBCBase64SzEncodeFull(kPng)));
}

// The web server serves a file by its name, so the cache names it by the type of image that it found.
TEST_F(Icons, AreNamedByTheTypeOfImageThatTheyAre)
{
    struct Case {
        const char* file;
        std::string image;
        const char* kept;
    };
    for (const auto& [file, image, kept] :
         {Case{"72.png", kPng, "72.png"}, Case{"72.png", JpegImage(), "72.jpg"},
          Case{"x.html", kPng, "x.png"}, Case{"a.svg.html", JpegImage(), "a.jpg"},
          Case{"small", kPng, "small.png"}}) {
        SCOPED_TRACE(file);
        // Emptied for each case, so that the search below finds just the one file.
        Shell("rm -rf " + kCache);
        EXPECT_TRUE(PMSGetServerImage("STORE", "app", "1", file, QLIBCBase64SzEncodeFull(image).c_str(),
                                      webPath.data(), static_cast<int>(webPath.size()), true));
        // Every suffix of the caller's name goes, not only the last: "a.svg.html" with a JPEG
        // inside becomes "a.jpg".
        EXPECT_EQ(webPath.data(), "/pkgicon/STORE/app/1/" + std::string(kept));
        EXPECT_EQ(Shell("find " + kCache + " -type f"), kCache + "STORE/app/1/" + kept);
        // Found again by the caller's name, whatever its suffix says.
        webPath.fill('\0');
        EXPECT_TRUE(PMSGetServerImage("STORE", "app", "1", file, nullptr, webPath.data(),
                                      static_cast<int>(webPath.size()), false));
        EXPECT_EQ(webPath.data(), "/pkgicon/STORE/app/1/" + std::string(kept));
    }
}

TEST_F(Icons, TogetherTakeNoMoreThanTheCacheHolds)
{
    constexpr std::uint64_t kCacheBytes = 64ULL * 1024 * 1024;
    WebServer server;
    // 64 bytes short of 2 MiB, to stay under the limit for one icon. At most 32 of them fit into
    // 64 MiB, so the 40 packages below cannot all be cached.
    const std::string icon = PngImage(2 * 1024 * 1024 - 64);
    const std::string url = server.Serve("/icon", {.body = icon, .contentType = "image/png"});
    const std::string encoded = QLIBCBase64SzEncodeFull(icon);
    int cached = 0;
    for (int package = 0; package < 40; ++package) {
        const std::string name = "app" + std::to_string(package);
        // Downloaded and from a list's own text alike.
        cached += PMSGetServerImage("STORE", name.c_str(), "1", "72.png",
                                    (package % 2 == 0 ? url : encoded).c_str(), webPath.data(),
                                    static_cast<int>(webPath.size()), true);
    }
    // Some fills must fail, but the cache has to be put to use before they do.
    EXPECT_GT(cached, 20);
    EXPECT_LT(cached, 40);
    EXPECT_LE(
        std::stoull(Shell("find " + kCache + " -type f -printf '%s\\n' | awk '{s += $1} END {print s}'")),
        kCacheBytes);
}

TEST_F(Icons, OfAllButTheTwoNewestVersionsAreDropped)
{
    // Ages are set by hand and do not follow the order of the names, so the choice must go by
    // time. The new version and the one from yesterday stay.
    Shell("mkdir -p " + kCache + "STORE/app && cd " + kCache + "STORE/app && mkdir old recent older" +
          " && touch -d '1 day ago' recent && touch -d '2 days ago' old && touch -d '3 days ago' older");
    EXPECT_TRUE(FromServer("new", QLIBCBase64SzEncodeFull(kPng)));
    EXPECT_EQ(List(kCache + "STORE/app"), (Strings{"new", "recent"}));
}

TEST_F(Icons, OfAnInstalledPackageComeFromItsInfoAndGoWithIt)
{
    TestPackage("app").Info("package_icon", QLIBCBase64SzEncodeFull(kPng)).Place();
    TestPackage("other").Info("package_icon_256", QLIBCBase64SzEncodeFull(JpegImage())).Place();

    EXPECT_TRUE(FromInfo(PKG_INFO_PACKAGE_ICON, "app", "small"));
    // The package has no large icon, and its small one is not used instead.
    EXPECT_FALSE(FromInfo(PKG_INFO_PACKAGE_ICON_256, "app", "large"));
    EXPECT_TRUE(FromInfo(PKG_INFO_PACKAGE_ICON_256, "other", "large"));
    EXPECT_EQ(ReadText(kCache + "INST/app/1/small.png"), kPng);
    EXPECT_EQ(webPath.data(), std::string("/pkgicon/INST/other/1/large.jpg"));

    std::string icon;
    // A version is no image, so this member of the info is refused as a type.
    EXPECT_FALSE(PMSGetInstallImageByName(PKG_INFO_VERSION, "other", icon));
    EXPECT_FALSE(PMSGetInstallImageByName(PKG_INFO_PACKAGE_ICON, "other/../app", icon));
    EXPECT_TRUE(PMSGetInstallImageByName(PKG_INFO_PACKAGE_ICON, "app", icon));
    EXPECT_EQ(icon, kPng);

    // The first three would mean the folder of all installed packages or its parent. Only "app"
    // may go, and "other" has to remain.
    for (const char* package : {"", ".", "..", "app"}) {
        EvictInstallPackageImageCache(package);
    }
    EXPECT_EQ(List(kCache + "INST"), Strings{"other"});
}

TEST_F(Icons, StayInsideTheCache)
{
    std::string path;
    for (const char* segment :
         {"", ".", "..", "a/b", ".htaccess", "a\nb", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(FromServer(segment, QLIBCBase64SzEncodeFull(kPng)));
        EXPECT_FALSE(FromInfo(PKG_INFO_PACKAGE_ICON, segment, "small"));
        EXPECT_FALSE(PMSGetImageTmpPath("a", "b", segment, path));
    }
    // A bad segment is refused before any path is written, unlike an icon that is merely not
    // cached.
    EXPECT_STREQ(webPath.data(), "");
    EXPECT_FALSE(Exists(kCache));

    EXPECT_TRUE(PMSGetImageTmpPath("a", "b", "c", path));
    EXPECT_EQ(path, kCache + "a/b/c");
    EXPECT_TRUE(Exists(kCache + "a/b"));
}

// Everyone may write beside the cache: a folder of its name that a local user made first is moved aside, and
// nothing is kept or evicted through it.
TEST_F(Icons, AreNeitherKeptNorEvictedThroughAnotherUsersFolder)
{
    Shell("mkdir -p " + kCache + " && chown nobody " + kCache);
    // Three versions, so that dropping all but the two newest would show here if a fill went
    // through the link.
    for (const std::string name : {"a", "b", "c"}) {
        MakeFolder("/volume1/data/app/" + name);
    }
    MakeLink("/volume1/data", kCache + "STORE");
    MakeLink("/volume1/data", kCache + "INST");

    EvictInstallPackageImageCache("app");
    EXPECT_TRUE(FromServer("1", QLIBCBase64SzEncodeFull(kPng)));
    EXPECT_EQ(List("/volume1/data/app"), (Strings{"a", "b", "c"}));
    // A new folder owned by root stands in place of the one that was moved aside.
    EXPECT_EQ(Shell("stat -c %U:%a " + kCache), "root:755");
}

// A failed fill leaves nothing, and what a store names counts against the cache's bound also as folders.
TEST_F(Icons, LeaveNothingOfAFailedFillAndCountTheirFolders)
{
    for (int version = 0; version < 300; ++version) {
        EXPECT_FALSE(FromServer(std::to_string(version).c_str(), "not Base64, is it?"));
        EXPECT_FALSE(FromInfo(PKG_INFO_PACKAGE_ICON, ("absent" + std::to_string(version)).c_str(), "64.png"));
    }
    // Counts folders too: those made for a fill have to go when it fails, or 300 bad versions
    // would pile up.
    EXPECT_EQ(Shell("find " + kCache + " -mindepth 1"), "");

    // The folders are empty, yet at 4 KiB each 16384 of them come to 64 MiB. That is the whole
    // bound, so a valid icon no longer fits.
    Shell("mkdir -p " + kCache + "STORE/filler && cd " + kCache + "STORE/filler && seq 16384 | xargs mkdir");
    EXPECT_FALSE(FromServer("1", QLIBCBase64SzEncodeFull(kPng)));
}

} // namespace
} // namespace test
