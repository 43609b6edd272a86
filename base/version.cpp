/*
 * Wraps two macros in functions, so callers need not see them.
 */
#include "base/version.h"

#include "base/product_caption.h"

const char* VarnelVersion() {
    return VARNEL_VERSION;
}

const char* ProductCaption() {
    return VARNEL_PRODUCT_CAPTION;
}
