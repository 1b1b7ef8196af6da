/*
 * Helpers shared by the table-engine tests. show turns a value into tagged text for comparisons,
 * and the byte helpers read, overwrite and copy whole files. Child forks a process that runs a
 * body and trades single bytes or four-byte words with the parent over two pipes; the parent then
 * waits for it or kills it. EngineTest's SetUp saves the global settings, starts from fresh ones
 * and installs a scripted error handler and a throwing quit function; TearDown closes every table,
 * then restores the saved handler and settings.
 */
#include "rdd_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/rdd/file.h"
#include "platform/rdd/filename.h"
#include "platform/rdd/table.h"

namespace rddtest {

std::string show(const xbase::Value& v)
{
    if (const auto* s = std::get_if<std::string>(&v)) return "C:" + *s;
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[64];
        // %.10g keeps up to ten significant digits and drops trailing zeros, so 18.5 gives
        // "N:18.5" and 5.0 gives "N:5".
        std::snprintf(buf, sizeof buf, "N:%.10g", *d);
        return buf;
    }
    // An empty date shows as "D:" alone, so it compares apart from any filled date.
    if (const auto* d = std::get_if<xbase::Date>(&v)) return "D:" + (d->isEmpty() ? std::string() : xbase::dtos(*d));
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "L:T" : "L:F";
    if (const auto* t = std::get_if<xbase::DateTime>(&v))
        return "T:" + std::to_string(t->julian) + "/" + std::to_string(t->millis);
    return "Nil";
}

std::string corpusFile(const std::string& rel)
{
    return std::string(NOCTEL_TEST_CORPUS) + "/xbase/" + rel;
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void copyFile(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // Owner read and write are added so that a copy of a read-only corpus file can be opened for
    // writing; other permission bits stay.
    std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

// ---------------------------------------------------------------------------

Child::Child(std::function<int(Child&)> body)
{
    int toChild[2], toParent[2];
    // Both pipes exist before the fork so each process inherits all four ends; each side then
    // closes the ends it does not use, so a read sees end of file once the other side is gone.
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        in_ = toChild[0];
        out_ = toParent[1];
        // An error the child did not expect ends it with a code of its own.
        xbase::setQuitFunction([](int code) { ::_exit(100 + code); });
        int code = 99;
        try {
            code = body(*this);
        } catch (...) {
            // An escaping exception ends the child with 98 instead of unwinding into its copy of
            // the test.
            code = 98;
        }
        ::_exit(code);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    in_ = toParent[0];
    out_ = toChild[1];
}

Child::~Child()
{
    // A child not yet waited for is killed and reaped here, so none outlives the test.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

void Child::send(char c)
{
    while (::write(out_, &c, 1) < 0 && errno == EINTR) {
    }
}

char Child::receive()
{
    char c = 0;
    ssize_t r;
    do {
        r = ::read(in_, &c, 1);
    } while (r < 0 && errno == EINTR);
    // End of file or a failed read gives 0, which callers take as the other end gone.
    return r == 1 ? c : 0;
}

void Child::sendWord(uint32_t w)
{
    // Least significant byte first: 0x01020304 goes out as 04, 03, 02, 01, and receiveWord
    // rebuilds it in that order.
    for (int i = 0; i < 4; ++i) send(static_cast<char>((w >> (8 * i)) & 0xFF));
}

bool Child::receiveWord(uint32_t& w)
{
    unsigned char b[4];
    size_t got = 0;
    // A pipe read may return fewer bytes than asked, so this loops until all four arrive or the
    // pipe closes.
    while (got < 4) {
        ssize_t r = ::read(in_, b + got, 4 - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    w = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
    return true;
}

int Child::wait()
{
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Clearing pid_ makes a second wait return -1 and keeps the destructor from killing a reaped
    // id.
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Child::kill()
{
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

// ---------------------------------------------------------------------------

void EngineTest::SetUp()
{
    saved_ = xbase::settings();
    xbase::settings() = xbase::Settings();
    xbase::setDateFormatBritish();
    xbase::setCentury(true);
    previous_ = xbase::setErrorHandler(&handler_);
    xbase::setQuitFunction([](int code) { throw QuitCalled{code}; });
    xbase::setEventLoopRunning(true);  // so that Retry answers are taken
    xbase::setNetErr(false);
    rdd::resetDriveMap();
    rdd::WriteFaults::disarm();
}

void EngineTest::TearDown()
{
    rdd::WriteFaults::disarm();
    // Tables close while this test's handler is still installed, so errors raised on close reach
    // it.
    rdd::closeAll(true);
    rdd::setIndexOpener({});
    rdd::resetDriveMap();
    xbase::setEventLoopRunning(false);
    xbase::setQuitFunction({});
    xbase::setErrorHandler(previous_);
    xbase::settings() = saved_;
}

std::vector<std::string> EngineTest::errors() const
{
    std::vector<std::string> out;
    for (const auto& e : handler_.seen) out.push_back(e.description);
    return out;
}

std::string EngineTest::makeTable(const std::string& name, const std::vector<rdd::FieldSpec>& fields)
{
    std::string path = dir_.file(name);
    EXPECT_TRUE(rdd::createTable(path, fields)) << path;
    return rdd::tableFileName(path);
}

}  // namespace rddtest
