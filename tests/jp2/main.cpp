#include <gtest/gtest.h>

#include "jp2/jp2img.h"

// The graphic's unit start-up runs once, as the program runs it before any window exists.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    InitializeJP2Codecs();
    int result = RUN_ALL_TESTS();
    FinalizeJP2Codecs();
    return result;
}
