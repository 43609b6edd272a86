#include "bundle/crypto_library.h"

#include <gcrypt.h>

#include <mutex>

void InitCryptoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) {
            return;
        }
        gcry_check_version(nullptr);
        // The secret key lives only as long as one signing, in a tool run by its owner; secure
        // memory would ask for locked pages the user may not have.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}
