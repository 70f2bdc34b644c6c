// Linked into test programs that reach the image library through the worker: such a program
// does not live beside the worker as the viewer does, so it names the one built with it.

#include <gtest/gtest.h>

#include "imaging/worker/client.h"

namespace {

class BuiltWorker : public ::testing::Environment {
public:
    void SetUp() override { imageworker::SetWorkerProgram(PAGOLIN_WORKER_PROGRAM); }
    void TearDown() override { imageworker::StopWorker(); }
};

const ::testing::Environment* const builtWorker = ::testing::AddGlobalTestEnvironment(new BuiltWorker);

}  // namespace
