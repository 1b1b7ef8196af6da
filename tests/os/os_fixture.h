// A scratch folder that a test works in (made fresh, removed after), with
// helpers to put files and fake programs there.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scratch_dir.h"

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_.emplace("os-scratch", testsupport::ScratchDir::Enter);
        home_ = scratch_->previous();
        dir_ = scratch_->path();
    }
    void TearDown() override { scratch_.reset(); }

    void touch(const std::string& name, const std::string& content = "x")
    {
        std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + name).parent_path());
        std::ofstream(dir_ + "/" + name) << content;
    }
    // An executable script named name in the folder bin.
    std::string program(const std::string& bin, const std::string& name, const std::string& body)
    {
        std::filesystem::create_directories(dir_ + "/" + bin);
        const std::string path = dir_ + "/" + bin + "/" + name;
        std::ofstream(path) << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }

    std::optional<testsupport::ScratchDir> scratch_;
    std::string home_;
    std::string dir_;
};

// Sets an environment variable for the lifetime of the object.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar()
    {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};
