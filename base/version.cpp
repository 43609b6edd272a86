#include "base/version.h"

#include "base/product_caption.h"

const char* VarnelVersion() {
    return VARNEL_VERSION;
}

int VarnelVersionMajor() {
    return VARNEL_VERSION_MAJOR;
}

int VarnelVersionMinor() {
    return VARNEL_VERSION_MINOR;
}

const char* ProductCaption() {
    return VARNEL_PRODUCT_CAPTION;
}
