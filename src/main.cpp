/*
 * Passes the command line to shell::runProgram and returns its result.
 */
#include "shell/main.h"

int main(int argc, char** argv)
{
    return shell::runProgram(argc, argv);
}
