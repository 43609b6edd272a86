/*
 * Gives the C tests scratch files, a simulated device in a child process and a reference checksum.
 * Every path leads through one folder, made at first use and removed at exit. A test writes a HEX
 * file while keeping its bytes, starts the device, runs the library on the port name the child
 * printed, then stops the child and reads its flash dump. The folder name and the path slots are
 * unlocked statics, so paths are to be made on one thread at a time.
 */
#define _GNU_SOURCE
#include "capi_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int check_failures = 0;

/* Empty means not made yet; both the creation and the removal test for that. */
static char folder[256];

static void remove_folder(void) {
    char command[300];
    if (folder[0] != '\0') {
        snprintf(command, sizeof command, "rm -rf '%s'", folder);
        if (system(command) != 0) {
            fprintf(stderr, "could not remove %s\n", folder);
        }
    }
}

const char* test_folder(void) {
    if (folder[0] == '\0') {
        const char* tmp = getenv("TMPDIR");
        snprintf(folder, sizeof folder, "%s/varnel-capi-XXXXXX", tmp && *tmp ? tmp : "/tmp");
        if (mkdtemp(folder) == NULL) {
            perror("mkdtemp");
            exit(1);
        }
        atexit(remove_folder);
    }
    return folder;
}

/* Calls 1 to 8 fill slots 0 to 7 and call 9 overwrites slot 0, so a path needed for longer must be
   copied, as sim_start does. */
const char* test_path(const char* name) {
    static char paths[8][512];
    static int next = 0;
    char* path = paths[next];
    next = (next + 1) % 8;
    snprintf(path, sizeof paths[0], "%s/%s", test_folder(), name);
    return path;
}

static void hex_line(FILE* file, unsigned type, unsigned address, const unsigned char* data,
                     unsigned count) {
    /* The last byte makes all bytes of a record add up to 0 modulo 256. For the extended address
       1D00: 02+04+1D = 23, so DD is written. */
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    fprintf(file, ":%02X%04X%02X", count, address, type);
    for (unsigned i = 0; i < count; ++i) {
        fprintf(file, "%02X", data[i]);
        sum += data[i];
    }
    fprintf(file, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

const char* write_hex(const char* name, size_t size, unsigned char** image) {
    const char* path = test_path(name);
    unsigned char* bytes = malloc(size);
    FILE* file = fopen(path, "w");
    if (bytes == NULL || file == NULL) {
        perror(path);
        exit(1);
    }
    for (size_t i = 0; i < size; ++i) {
        /* Since 7 * 256 is 0 modulo 256, the pattern would repeat in each 256-byte page without
           the i >> 8 term: byte 0 is 3, byte 256 is 4. */
        bytes[i] = (unsigned char)(i * 7 + (i >> 8) + 3);
    }
    const uint32_t base = 0x1D000000u;
    /* No 16-bit upper half equals this, so the first row is preceded by an extended address
       record. */
    uint32_t upper = 0xFFFFFFFFu;
    for (size_t at = 0; at < size; at += 16) {
        const uint32_t address = base + (uint32_t)at;
        if ((address >> 16) != upper) {
            upper = address >> 16;
            const unsigned char ext[2] = {(unsigned char)(upper >> 8), (unsigned char)upper};
            hex_line(file, 4, 0, ext, 2);
        }
        const unsigned count = size - at < 16 ? (unsigned)(size - at) : 16;
        hex_line(file, 0, address & 0xFFFF, bytes + at, count);
    }
    hex_line(file, 1, 0, NULL, 0);
    fclose(file);
    if (image != NULL) {
        *image = bytes;
    } else {
        free(bytes);
    }
    return path;
}

const char* write_text(const char* name, const char* text) {
    const char* path = test_path(name);
    FILE* file = fopen(path, "w");
    if (file == NULL || fputs(text, file) < 0 || fclose(file) != 0) {
        perror(path);
        exit(1);
    }
    return path;
}

uint16_t crc16_xmodem(const unsigned char* bytes, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= (uint16_t)(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            /* A single byte 0x01 starts as 0x0100, reaches 0x8000 after seven shifts and becomes
               0x1021 with the eighth. */
            crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

long read_whole_file(const char* path, unsigned char** bytes) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        return -1;
    }
    size_t capacity = 4096, size = 0;
    unsigned char* buffer = malloc(capacity);
    size_t n;
    while (buffer != NULL && (n = fread(buffer + size, 1, capacity - size, file)) > 0) {
        size += n;
        /* Growing as soon as the buffer is full keeps the next fread from asking for 0 bytes,
           whose result would look like the end of the file. */
        if (size == capacity) {
            capacity *= 2;
            buffer = realloc(buffer, capacity);
        }
    }
    fclose(file);
    *bytes = buffer;
    return buffer != NULL ? (long)size : -1;
}

int sim_start(sim_device* device, const char* dump_name, const char* const* extra) {
    const char* program = getenv("VARNEL_DEVSIM");
    if (program == NULL) {
        fprintf(stderr, "VARNEL_DEVSIM names no varnel-devsim\n");
        return -1;
    }
    snprintf(device->dump, sizeof device->dump, "%s", test_path(dump_name));
    const char* argv[32] = {program, "--exit-on-stdin-eof", "--dump-flash", device->dump};
    int argc = 4;
    for (; extra != NULL && *extra != NULL && argc < 31; ++extra) {
        argv[argc++] = *extra;
    }
    argv[argc] = NULL;
    int in[2], out[2];
    /* Close-on-exec: a device started later must not hold this one's stdin open. */
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        perror("pipe");
        return -1;
    }
    device->pid = fork();
    if (device->pid < 0) {
        perror("fork");
        return -1;
    }
    if (device->pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execv(program, (char* const*)argv);
        /* Reached only when execv fails. _exit skips the atexit handler, which would delete the
           parent's folder. */
        _exit(127);
    }
    close(in[0]);
    /* With this copy open, fgets would wait forever on a child that died without printing. */
    close(out[1]);
    device->stdin_fd = in[1];
    FILE* line = fdopen(out[0], "r");
    if (line == NULL || fgets(device->port, sizeof device->port, line) == NULL) {
        fprintf(stderr, "varnel-devsim printed no port\n");
        if (line != NULL) {
            fclose(line);
        }
        return -1;
    }
    fclose(line);
    device->port[strcspn(device->port, "\n")] = '\0';
    return 0;
}

int sim_stop(sim_device* device) {
    /* End of file on stdin is the child's signal to quit, so the close must come before the wait. */
    close(device->stdin_fd);
    int status = 0;
    while (waitpid(device->pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
