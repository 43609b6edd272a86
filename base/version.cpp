#include "base/version.h"

const char* VarnelVersion() {
    return VARNEL_VERSION;
}

int VarnelVersionMajor() {
    return VARNEL_VERSION_MAJOR;
}

int VarnelVersionMinor() {
    return VARNEL_VERSION_MINOR;
}
