// A fixture that gives each test the settings start-up leaves ("dd/mm/yyyy")
// and puts the process-wide settings back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "platform/xbase/settings.h"

class StartupSettings : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = xbase::settings();
        xbase::settings() = xbase::Settings();
        xbase::setDateFormatBritish();
        xbase::setCentury(true);
    }
    void TearDown() override { xbase::settings() = saved_; }

private:
    xbase::Settings saved_;
};
