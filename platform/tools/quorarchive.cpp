// The archive tool. A qbx archive is an uncompressed tar, which a signed one follows with a Seal.

#include "archive_tool.h"

#include <iostream>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
try {
    qbx::StartOpenSsl();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "--sign") {
        qbx::Sign(arguments[1], arguments[2]);
        return EXIT_SUCCESS;
    }
    if ((arguments.size() == 4 || arguments.size() == 5) && arguments[0] == "-xf" && arguments[2] == "-C") {
        return qbx::Extract(arguments[1], fs::canonical(arguments[3]),
                            arguments.size() == 5 ? arguments[4] : "");
    }
    std::cerr << "usage: quorarchive -xf ARCHIVE -C FOLDER [MEMBER]\n"
                 "       quorarchive --sign KEY ARCHIVE\n";
    return qbx::kError;
} catch (const std::exception& error) {
    std::cerr << "quorarchive: " << error.what() << '\n';
    return qbx::kError;
}
