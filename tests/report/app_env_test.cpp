// The one application of the test program, made before the first test.
#include <gtest/gtest.h>

#include "support/qt_app.h"

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("report_tests"));

}  // namespace
