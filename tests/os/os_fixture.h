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
#include <string>

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[PATH_MAX];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        home_ = buf;
        std::string tmpl = home_ + "/scratch-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        (void)!::chdir(home_.c_str());
        std::filesystem::remove_all(dir_);
    }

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
