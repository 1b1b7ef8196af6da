/*
 * Routes run-time errors while an Errors object lives: errors that allow Default get it, and other
 * errors or any quit request throw Quit for the fuzz target to catch. writeScratch puts input
 * bytes into one scratch folder shared by the whole run.
 */
#include "fuzz_support.h"

#include "support/scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace fuzz {

Errors::Errors() : previous_(xbase::setErrorHandler(this))
{
    xbase::setQuitFunction([](int) { throw Quit{}; });
}

Errors::~Errors()
{
    xbase::setErrorHandler(previous_);
    xbase::setQuitFunction(nullptr);
}

xbase::ErrorAnswer Errors::handle(const xbase::RuntimeError& e)
{
    if (!e.canDefault) throw Quit{};
    return xbase::ErrorAnswer::Default;
}

namespace {

// One folder for the whole run, removed when the program ends.
const testsupport::ScratchDir& scratchDir()
{
    static const testsupport::ScratchDir dir("noctel-fuzz");
    return dir;
}

}  // namespace

std::string writeScratch(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = scratchDir().file(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    // A zero size skips fwrite, so an empty input still leaves an empty file; a short write
    // aborts.
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace fuzz
