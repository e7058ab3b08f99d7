/*
 * Runs one child role when started with --child, otherwise the GoogleTest tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "ChildRoles.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child") return driver_tests::runChildRole(argc - 2, argv + 2);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
