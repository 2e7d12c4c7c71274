// A library that loads but is not a module: it exports no function named main.
#include "se_sdk/SeHostInterface.h"

extern "C" SE_EXPORT int SE_CALL SomethingElse(int value) {
    return value + 1;
}
