#include "shell/main.h"

namespace shell {

int runProgram(int, char**)
{
    MAIN();
    return 0;
}

void MAIN() {}

}  // namespace shell
