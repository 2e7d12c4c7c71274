// How a command of module-host fails: an exit code for the class of error and a message that
// names what was wrong. Thrown up to main, which prints it.
#pragma once

#include <string>

// Exit codes, one per class of error.
constexpr int kExitUsage = 2;  // a bad command line
constexpr int kExitInput = 3;  // a file that cannot be read, parsed or written
constexpr int kExitModule = 4; // a library that is not a usable module

struct Failure {
    int code;
    std::string message;
};

[[noreturn]] inline void Fail(int code, const std::string &message) {
    throw Failure{code, message};
}
