/* What the C tests of libvarnel share: checks that count failures, the simulated device as a
 * process of its own (varnel-devsim on a pseudo-terminal), a HEX file made here, and the CRC
 * computed here (not by the library under test). */
#ifndef VARNEL_TESTS_CAPI_FIXTURE_H
#define VARNEL_TESTS_CAPI_FIXTURE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

extern int check_failures;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #condition); \
            ++check_failures;                                                             \
        }                                                                                 \
    } while (0)

#define CHECK_STR(actual, expected)                                                                \
    do {                                                                                           \
        const char *a_ = (actual), *e_ = (expected);                                               \
        if (a_ == NULL || strcmp(a_, e_) != 0) {                                                   \
            fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, #actual, \
                    a_ ? a_ : "(null)", e_);                                                       \
            ++check_failures;                                                                      \
        }                                                                                          \
    } while (0)

/* A folder of the test's own under the temporary directory (removed by the test's end). */
const char* test_folder(void);
/* path of name in the test's folder (a static buffer per call slot: at most 8 live). */
const char* test_path(const char* name);

/* An Intel HEX file of size bytes (a multiple of 4) at 0x1D000000 in test_path(name); the image
 * bytes are left in *image (malloc'd) when image is not NULL. */
const char* write_hex(const char* name, size_t size, unsigned char** image);
/* A file holding text. */
const char* write_text(const char* name, const char* text);

/* CRC-16/XMODEM, bit by bit. */
uint16_t crc16_xmodem(const unsigned char* bytes, size_t size);

/* Reads a whole file (malloc'd); -1 when it cannot. */
long read_whole_file(const char* path, unsigned char** bytes);

/* varnel-devsim on a new pseudo-terminal ($VARNEL_DEVSIM), stopped by closing its stdin. */
typedef struct sim_device {
    pid_t pid;
    int stdin_fd;
    char port[256];
    char dump[512]; /* the programmed flash once stopped */
} sim_device;

/* extra: further options, NULL-terminated (may be NULL). 0 on success. */
int sim_start(sim_device* device, const char* dump_name, const char* const* extra);
/* Stops the device and waits for it; its exit status. */
int sim_stop(sim_device* device);

/* Seconds on a monotonic clock. */
double now_seconds(void);

#endif
