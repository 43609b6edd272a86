/* Flash one device from C with libvarnel, as a test station's own program would.
 *
 *   cc -std=c99 flash.c $(pkg-config --cflags --libs varnel) -o flash
 *   ./flash /dev/ttyUSB0 fw.hex
 *
 * Prints the progress and the sentences as they come, then the result; exits with the code
 * varnel-flash would give for the same run. */
#include <stdio.h>
#include <string.h>
#include <varnel/varnel.h>

static void on_progress(void* user, const char* step, uint64_t done, uint64_t total) {
    (void)user;
    if (total > 0 && done == total) {
        printf("  %s: %llu of %llu\n", step, (unsigned long long)done, (unsigned long long)total);
    } else if (total == 0) {
        printf("  %s\n", step);
    }
}

static void on_sentence(void* user, const char* text) {
    (void)user;
    printf("> %s\n", text);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT HEX-FILE\n", argv[0]);
        return 2;
    }
    printf("libvarnel %s\n", varnel_version());
    varnel_job* job = varnel_job_new();
    if (job == NULL || varnel_job_set_hex(job, argv[2]) != VARNEL_OK) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    varnel_callbacks callbacks = VARNEL_CALLBACKS_INIT;
    callbacks.progress = on_progress;
    callbacks.sentence = on_sentence;

    varnel_result* result = NULL;
    if (varnel_run(job, argv[1], &callbacks, &result) != VARNEL_OK) {
        fprintf(stderr, "out of memory\n");
        varnel_job_free(job);
        return 1;
    }
    int code = varnel_result_exit_code(result);
    uint16_t crc = 0;
    if (varnel_result_ok(result) && varnel_result_crc(result, &crc)) {
        printf("%s: succeeded in %.2f s, %llu bytes, CRC 0x%04X\n", varnel_result_port(result),
               varnel_result_seconds(result),
               (unsigned long long)varnel_result_bytes_written(result), crc);
    } else if (varnel_result_ok(result)) {
        printf("%s: succeeded in %.2f s\n", varnel_result_port(result),
               varnel_result_seconds(result));
    } else {
        fprintf(stderr, "%s: failed: %s%s%s\n", varnel_result_port(result),
                varnel_result_failure(result), varnel_result_reason(result)[0] ? ": " : "",
                varnel_result_reason(result));
    }
    varnel_result_free(result);
    varnel_job_free(job);
    return code;
}
