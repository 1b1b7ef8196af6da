// The one Qt application of a test program.
#pragma once

#include <gtest/gtest.h>

namespace testsupport {

// Makes the program's application the first time it is called; later calls
// do nothing. Without a display the application runs offscreen.
void startQt(const char* programName);

// Starts the application before the first test runs, so that listing the
// tests needs no display.
class QtEnvironment : public ::testing::Environment {
public:
    explicit QtEnvironment(const char* programName) : name_(programName) {}
    void SetUp() override { startQt(name_); }

private:
    const char* name_;
};

}  // namespace testsupport
