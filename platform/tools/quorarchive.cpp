// The archive tool. A qbx archive is an uncompressed tar, which a signed one follows with a Seal.

#include "archive_tool.h"

#include <iostream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Goes to standard output with status 0 for a lone --help or -h, and to standard error with status
// 3 for a call that fits no form.
constexpr char kUsage[] = "usage: quorarchive -xf ARCHIVE -C FOLDER [MEMBER]\n"
                          "       quorarchive --sign KEY ARCHIVE\n"
                          "       quorarchive --verify ARCHIVE [PUBLIC-KEY]\n";

// What a maker checks before shipping: whether the key, the maker's by default, signed the archive as it is.
int Verify(const std::string& archive, const std::string& key)
{
    bool sealed = false;
    const qbx::ExitStatus verdict = qbx::Verify(archive, key, sealed);
    switch (verdict) {
    case qbx::kMakers:
        std::cout << archive << ": signed by " << key << '\n';
        break;
    case qbx::kBrokenSignature:
        std::cout << archive << ": its signature does not match its content: sign it again\n";
        break;
    default:
        // `sealed` splits this case: true names the key that did not sign, false ends the line
        // with the command to run, where KEY stays a literal placeholder.
        std::cout << archive << (sealed ? ": signed by another key than " : ": not signed; sign it with ")
                  << (sealed ? key : "quorarchive --sign KEY " + archive) << '\n';
        break;
    }
    // The enumerator's value becomes the exit status, so a script can tell 0, 1 and 2 apart
    // without reading the text.
    return verdict;
}

} // namespace

// The try block is the whole function body, so a throw from any step below ends as one line on
// standard error and status 3.
int main(int argc, char** argv)
try {
    qbx::StartOpenSsl();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << kUsage;
        return EXIT_SUCCESS;
    }
    if (arguments.size() == 3 && arguments[0] == "--sign") {
        qbx::Sign(arguments[1], arguments[2]);
        return EXIT_SUCCESS;
    }
    if ((arguments.size() == 2 || arguments.size() == 3) && arguments[0] == "--verify") {
        return Verify(arguments[1], arguments.size() == 3 ? arguments[2] : qbx::kMakerKeyPath);
    }
    if ((arguments.size() == 4 || arguments.size() == 5) && arguments[0] == "-xf" && arguments[2] == "-C") {
        // canonical() throws when FOLDER does not exist, so the folder must be there beforehand.
        // An empty MEMBER argument acts like none: everything is extracted.
        return qbx::Extract(arguments[1], fs::canonical(arguments[3]),
                            arguments.size() == 5 ? arguments[4] : "");
    }
    std::cerr << kUsage;
    return qbx::kError;
} catch (const std::exception& error) {
    std::cerr << "quorarchive: " << error.what() << '\n';
    return qbx::kError;
}
