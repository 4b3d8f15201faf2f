#include <gtest/gtest.h>

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (access("/.qvx-sandbox", F_OK) != 0) {
        std::cerr << "These tests rewrite system files. Run them through scripts/test or scripts/sandbox.\n";
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
