// Status values of the engine internals. Run-time errors of the runtime are
// raised only at the work-area boundary, from these.
#pragma once

#include <string>
#include <utility>

namespace rdd {

// The outcome of an engine call: a code, a message, and an OS error code for IOError and ReadOnly.
// A default-constructed Status or ok() is success with an empty message; each named factory builds
// one kind of failure.
class Status {
public:
    enum class Code { Ok, NotFound, Corruption, IOError, Locked, ReadOnly, Unsupported, InvalidArgument };

    Status() = default;
    static Status ok() { return Status(); }
    static Status notFound(std::string m) { return Status(Code::NotFound, std::move(m)); }
    static Status corruption(std::string m) { return Status(Code::Corruption, std::move(m)); }
    // Only ioError and readOnly set the OS code; every other factory leaves it at 0, as does a
    // caller that gives none.
    static Status ioError(std::string m, int osCode = 0) { Status s(Code::IOError, std::move(m)); s.os_ = osCode; return s; }
    static Status locked(std::string m) { return Status(Code::Locked, std::move(m)); }
    static Status readOnly(std::string m, int osCode = 0) { Status s(Code::ReadOnly, std::move(m)); s.os_ = osCode; return s; }
    static Status unsupported(std::string m) { return Status(Code::Unsupported, std::move(m)); }
    static Status invalidArgument(std::string m) { return Status(Code::InvalidArgument, std::move(m)); }

    bool isOk() const { return code_ == Code::Ok; }
    // Being explicit, it works in `if (s)` and `!s` but never converts silently to an int or to a
    // bool argument.
    explicit operator bool() const { return isOk(); }
    Code code() const { return code_; }
    const std::string& message() const { return msg_; }
    int osCode() const { return os_; }

private:
    // Private, so a failure is built only through the named factories.
    Status(Code c, std::string m) : code_(c), msg_(std::move(m)) {}
    Code code_ = Code::Ok;
    std::string msg_;
    int os_ = 0;
};

}  // namespace rdd
