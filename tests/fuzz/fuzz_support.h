// What the fuzz targets share: a scratch folder of the process's own for
// the file under test, and run-time errors answered as a user pressing
// Default would (Quit when the error allows nothing else) without ending
// the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/xbase/error.h"

namespace fuzz {

// Thrown in place of ending the process.
struct Quit {};

class Errors : public xbase::ErrorHandler {
public:
    Errors();
    ~Errors() override;
    xbase::ErrorAnswer handle(const xbase::RuntimeError& e) override;

private:
    xbase::ErrorHandler* previous_;
};

// Writes bytes to name in the scratch folder and returns its path.
std::string writeScratch(const std::string& name, const uint8_t* data, size_t size);

}  // namespace fuzz
