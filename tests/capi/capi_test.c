/* libvarnel's C interface, from C, against the simulated device: an update that succeeds (the
 * device holds the file, the result says so), jobs refused before anything is sent, a device that
 * never answers, a cancel from another thread, and two ports at once.
 *
 *   varnel-capi-tests CASE      (CASE: ports, success, refused, silent, cancel, two-ports) */
#define _GNU_SOURCE
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "capi_fixture.h"
#include "varnel/varnel.h"

/* ---- What the callbacks saw ---------------------------------------------------------------- */

typedef struct seen {
    /* Guards the fields below while a run is going on, because test_cancel reads them from the
       main thread as the callbacks write them from the run's side. */
    pthread_mutex_t lock;
    char step[64];
    uint64_t done;
    uint64_t total;
    int out_of_order; /* done went back within a step */
    /* Set when a "programming" call reports done equal to a total above zero, and never cleared,
       so later steps do not hide it. */
    int programmed_whole;
    int progress_calls;
    int sentences;
    int after_return; /* a callback came after varnel_run returned */
    int returned;
    double first_call;
} seen;

/* Needed before each run: the zeroed step is an empty string, so the first progress call has no
   earlier step to be compared with. */
static void seen_init(seen* s) {
    memset(s, 0, sizeof *s);
    pthread_mutex_init(&s->lock, NULL);
}

static void on_progress(void* user, const char* step, uint64_t done, uint64_t total) {
    seen* s = user;
    pthread_mutex_lock(&s->lock);
    if (s->returned) {
        s->after_return = 1;
    }
    if (s->progress_calls++ == 0) {
        s->first_call = now_seconds();
    }
    /* Only calls of the same step are compared, so a new step may start again at 0. Within a step,
       512 followed by 256 sets the flag, while 512 twice does not. */
    if (strcmp(step, s->step) == 0 && done < s->done) {
        s->out_of_order = 1;
    }
    if (strcmp(step, "programming") == 0 && total > 0 && done == total) {
        s->programmed_whole = 1;
    }
    snprintf(s->step, sizeof s->step, "%s", step);
    s->done = done;
    s->total = total;
    pthread_mutex_unlock(&s->lock);
}

static void on_sentence(void* user, const char* text) {
    seen* s = user;
    pthread_mutex_lock(&s->lock);
    if (s->returned) {
        s->after_return = 1;
    }
    /* Empty sentences are left out of the count, which test_success expects to equal the number of
       sentences kept in the result. */
    s->sentences += text[0] != '\0';
    pthread_mutex_unlock(&s->lock);
}

/* The callbacks point at s and do not own it, so s has to outlive the run. A NULL cancel gives a
   run that cannot be cancelled. */
static varnel_callbacks callbacks_for(seen* s, varnel_cancel* cancel) {
    varnel_callbacks callbacks = VARNEL_CALLBACKS_INIT;
    callbacks.user_data = s;
    callbacks.progress = on_progress;
    callbacks.sentence = on_sentence;
    callbacks.cancel = cancel;
    return callbacks;
}

/* Runs the job to its end on the calling thread, then sets returned under the lock, so that a
   callback arriving later marks after_return. The caller frees the result and must have called
   seen_init on s. */
static varnel_result* run(const varnel_job* job, const char* port, seen* s, varnel_cancel* cancel) {
    varnel_callbacks callbacks = callbacks_for(s, cancel);
    varnel_result* result = NULL;
    CHECK(varnel_run(job, port, &callbacks, &result) == VARNEL_OK);
    pthread_mutex_lock(&s->lock);
    s->returned = 1;
    pthread_mutex_unlock(&s->lock);
    CHECK(result != NULL);
    return result;
}

/* The device's flash (dumped as it stopped) holds image, and the result's CRC is its CRC. */
static void check_device_holds(sim_device* device, const unsigned char* image, size_t size,
                               const varnel_result* result) {
    /* The dump can be read only after the device has stopped, so this comes first. It also means
       the device is gone afterwards and the function can be called once per device. */
    CHECK(sim_stop(device) == 0);
    unsigned char* flash = NULL;
    const long n = read_whole_file(device->dump, &flash);
    CHECK(n == (long)size);
    /* The length is tested again because CHECK does not stop the function: memcmp must not run on
       a NULL or shorter buffer. */
    CHECK(n == (long)size && memcmp(flash, image, size) == 0);
    uint16_t crc = 0;
    CHECK(varnel_result_crc(result, &crc) == 1);
    /* The expected value comes from the fixture's own bitwise CRC, so a mistake in the library's
       CRC cannot confirm itself. */
    CHECK(crc == crc16_xmodem(image, size));
    CHECK(varnel_result_bytes_written(result) == size);
    free(flash);
}

/* ---- Cases --------------------------------------------------------------------------------- */

static void test_ports(void) {
    varnel_port** ports = NULL;
    size_t count = 99;
    CHECK(varnel_list_ports(&ports, &count) == VARNEL_OK);
    CHECK(ports != NULL);
    for (size_t i = 0; ports != NULL && i < count; ++i) {
        CHECK(ports[i] != NULL && ports[i]->path[0] != '\0');
        CHECK(ports[i] != NULL && ports[i]->usb_vid != NULL && ports[i]->serial != NULL);
    }
    /* The list ends with a NULL entry after count ports. On a machine without ports the loop is
       skipped and this checks that ports[0] is NULL. */
    CHECK(ports != NULL && ports[count] == NULL);
    varnel_ports_free(ports);
    CHECK(varnel_list_ports(NULL, &count) == VARNEL_EINVAL);
    CHECK(varnel_api_version() == VARNEL_API_VERSION);
    CHECK(strchr(varnel_version(), '.') != NULL);
}

static void test_success(void) {
    unsigned char* image = NULL;
    const size_t size = 8192;
    const char* hex = write_hex("fw.hex", size, &image);
    sim_device device;
    const char* no_fpga[] = {"--no-fpga", NULL};
    if (sim_start(&device, "flash.bin", no_fpga) != 0) {
        /* A negated string literal is 0, so this CHECK fails whenever it is reached and prints the
           text as its message. */
        CHECK(!"the simulator started");
        return;
    }
    varnel_job* job = varnel_job_new();
    CHECK(varnel_job_set_hex(job, hex) == VARNEL_OK);
    CHECK(varnel_job_set_trace(job, test_path("trace.log")) == VARNEL_OK);
    seen s;
    seen_init(&s);
    varnel_result* result = run(job, device.port, &s, NULL);
    CHECK(varnel_result_ok(result) == 1);
    CHECK(varnel_result_refused(result) == 0);
    CHECK(varnel_result_exit_code(result) == 0);
    CHECK_STR(varnel_result_failure(result), "none");
    CHECK_STR(varnel_result_port(result), device.port);
    CHECK(varnel_result_seconds(result) > 0.0);
    CHECK(s.programmed_whole && !s.out_of_order && !s.after_return);
    CHECK(s.sentences > 0 && (size_t)s.sentences == varnel_result_sentence_count(result));
    /* Valid indexes run from 0 to count - 1; the first one past the end gives NULL. */
    CHECK(varnel_result_sentence(result, varnel_result_sentence_count(result)) == NULL);
    CHECK(varnel_result_stamp_count(result) == 0);
    check_device_holds(&device, image, size, result);
    unsigned char* trace = NULL;
    CHECK(read_whole_file(test_path("trace.log"), &trace) > 100);
    CHECK(trace != NULL && strstr((const char*)trace, "READ_BOOT_INFO") != NULL);
    free(trace);
    varnel_result_free(result);
    varnel_job_free(job);
    free(image);
}

/* Whether anything reached the line's far end within a moment. */
static int line_got_bytes(int master) {
    /* Waits up to 200 ms but returns as soon as bytes arrive. A line that stays quiet costs the
       whole wait, about 2.2 seconds over the eleven rows of test_refused. */
    struct pollfd p = {master, POLLIN, 0};
    return poll(&p, 1, 200) > 0 && (p.revents & POLLIN);
}

/* Each row spoils one thing about a job that would otherwise be accepted, and expects a refusal
   whose reason contains the row's text. One pseudo-terminal serves all rows: the test holds the
   master end, where a device would be, and watches it for bytes that should not come. */
static void test_refused(void) {
    const char* hex = write_hex("good.hex", 256, NULL);
    const char* bad_hex = write_text("bad.hex", ":10000000NOT A RECORD\n");
    const char* empty = write_text("empty.hex", "");
    int master, slave;
    char line[256];
    /* The slave end stays open in the test, so the master does not see a hang-up when a run opens
       and closes the line by name. */
    if (openpty(&master, &slave, line, NULL, NULL) != 0) {
        CHECK(!"a pty");
        return;
    }
    static const struct row {
        const char* hex; /* "good", "bad", "empty", "missing", or NULL */
        int fpga;        /* 1: algo without data */
        uint32_t baud;   /* 0: default */
        int check;
        const char* stamp; /* NULL: none */
        int callbacks_version;
        const char* port;   /* NULL: the pty */
        const char* reason; /* in the reason */
    } rows[] = {
        {NULL, 0, 0, 0, NULL, 1, NULL, "no MCU file"},
        {"missing", 0, 0, 0, NULL, 1, NULL, "MCU file"},
        {"empty", 0, 0, 0, NULL, 1, NULL, "empty"},
        {"bad", 0, 0, 0, NULL, 1, NULL, "MCU file"},
        {"good", 1, 0, 0, NULL, 1, NULL, "go together"},
        {"good", 0, 1234, 0, NULL, 1, NULL, "baud rate 1234"},
        {"good", 0, 0, 7, NULL, 1, NULL, "check 7"},
        {"good", 0, 0, 0, "0x1D000000,u99,counter:1", 1, NULL, "stamp"},
        {"good", 0, 0, 0, NULL, 99, NULL, "version 99"},
        {"good", 0, 0, 0, NULL, 1, "", "no port"},
        {"good", 0, 0, 0, NULL, 1, "usb:zz", "port usb:zz"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const struct row* r = &rows[i];
        varnel_job* job = varnel_job_new();
        const char* path = r->hex == NULL                 ? NULL
                           : strcmp(r->hex, "good") == 0  ? hex
                           : strcmp(r->hex, "bad") == 0   ? bad_hex
                           : strcmp(r->hex, "empty") == 0 ? empty
                                                          : test_path("missing.hex");
        if (path != NULL) {
            /* The setters' return values are not looked at here; what counts is that varnel_run
               turns the bad input into a refused result. */
            varnel_job_set_hex(job, path);
        }
        if (r->fpga) {
            varnel_job_set_fpga(job, hex, NULL);
        }
        if (r->baud) {
            varnel_job_set_baud(job, r->baud);
        }
        varnel_job_set_check(job, r->check);
        if (r->stamp) {
            varnel_job_add_stamp(job, r->stamp);
        }
        seen s;
        seen_init(&s);
        varnel_callbacks callbacks = callbacks_for(&s, NULL);
        /* Replaces the version that VARNEL_CALLBACKS_INIT filled in; 99 is the row that must be
           refused for it. */
        callbacks.version = (unsigned)r->callbacks_version;
        varnel_result* result = NULL;
        /* A refusal is still VARNEL_OK, with the details in the result. The empty port string is
           not NULL, so it is passed on as it is and not replaced by the pseudo-terminal. */
        CHECK(varnel_run(job, r->port ? r->port : line, &callbacks, &result) == VARNEL_OK);
        /* Tested in one condition so that a failing row prints its index and all four values
           together, and counts as one failure. */
        if (!varnel_result_refused(result) || varnel_result_exit_code(result) != 2 ||
            strstr(varnel_result_reason(result), r->reason) == NULL ||
            strcmp(varnel_result_failure(result), "input") != 0) {
            fprintf(stderr, "row %zu: refused %d, exit code %d, failure %s, reason \"%s\"\n", i,
                    varnel_result_refused(result), varnel_result_exit_code(result),
                    varnel_result_failure(result), varnel_result_reason(result));
            ++check_failures;
        }
        CHECK(varnel_result_ok(result) == 0 && s.progress_calls == 0);
        CHECK(!line_got_bytes(master));
        varnel_result_free(result);
        varnel_job_free(job);
    }
    /* Starts as a pointer that is not NULL, to show that varnel_run clears it when it returns
       VARNEL_EINVAL. It points at nothing and must never be freed. */
    varnel_result* result = (varnel_result*)1;
    CHECK(varnel_run(NULL, line, NULL, &result) == VARNEL_EINVAL && result == NULL);
    close(slave);
    close(master);
}

/* Nobody answers on the master end, so the run has to give up by itself. Unlike a refusal, which
   has exit code 2, this failure comes after sending: refused is 0 and the exit code 1. The run
   also shows that NULL callbacks are accepted. */
static void test_silent(void) {
    const char* hex = write_hex("fw.hex", 256, NULL);
    int master, slave;
    char line[256];
    if (openpty(&master, &slave, line, NULL, NULL) != 0) {
        CHECK(!"a pty");
        return;
    }
    varnel_job* job = varnel_job_new();
    varnel_job_set_hex(job, hex);
    varnel_result* result = NULL;
    CHECK(varnel_run(job, line, NULL, &result) == VARNEL_OK);
    CHECK(varnel_result_ok(result) == 0 && varnel_result_refused(result) == 0);
    CHECK_STR(varnel_result_failure(result), "no-response");
    CHECK(varnel_result_exit_code(result) == 1);
    /* With NULL for the output the call only tells whether there is a CRC. */
    CHECK(varnel_result_crc(result, NULL) == 0);
    CHECK(varnel_result_bytes_written(result) == 0);
    /* The handshake went out (READ_BOOT_INFO), again and again, and nothing else did. */
    unsigned char sent[64];
    /* What the run sent is still waiting in the terminal's buffer. The array has room for nine
       whole frames of 7 bytes, 63 in all; the remainder test then shows that no partial frame was
       sent, and the first frame is compared byte by byte. */
    const ssize_t n = read(master, sent, sizeof sent);
    static const unsigned char boot_info[] = {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
    CHECK(n >= (ssize_t)sizeof boot_info && n % (ssize_t)sizeof boot_info == 0);
    CHECK(n >= (ssize_t)sizeof boot_info && memcmp(sent, boot_info, sizeof boot_info) == 0);
    varnel_result_free(result);
    varnel_job_free(job);
    close(slave);
    close(master);
}

/* A run on its own thread. */
typedef struct unit {
    /* Job, port and cancel are borrowed and must stay alive until the thread is joined. The job is
       const, so several units can share it. */
    const varnel_job* job;
    const char* port;
    varnel_cancel* cancel;
    seen s;
    /* Written by the thread without a lock, like ended, so both are read only after pthread_join. */
    varnel_result* result;
    /* Compared with the other unit's first_call to prove an overlap. Runs from 1.0 to 3.0 and from
       1.1 to 3.1 pass both ways, but with a second run starting at 3.2 its first call is not
       before 3.0. */
    double ended;
} unit;

static void* run_unit(void* arg) {
    unit* u = arg;
    u->result = run(u->job, u->port, &u->s, u->cancel);
    u->ended = now_seconds();
    return NULL;
}

/* Asks for done above 0 as well, since a step may be announced before any of its data has gone
   out. */
static int programming_began(unit* u) {
    pthread_mutex_lock(&u->s.lock);
    const int began = strcmp(u->s.step, "programming") == 0 && u->s.done > 0;
    pthread_mutex_unlock(&u->s.lock);
    return began;
}

static void test_cancel(void) {
    const char* hex = write_hex("fw.hex", 64 * 1024, NULL);
    sim_device device;
    /* The delay stretches programming over 64 KiB, so that both the second run and the cancel
       arrive while it is still going on. */
    const char* slow[] = {"--no-fpga", "--program-delay", "20", NULL};
    if (sim_start(&device, "flash.bin", slow) != 0) {
        CHECK(!"the simulator started");
        return;
    }
    varnel_job* job = varnel_job_new();
    varnel_job_set_hex(job, hex);
    unit u;
    memset(&u, 0, sizeof u);
    u.job = job;
    u.port = device.port;
    u.cancel = varnel_cancel_new();
    seen_init(&u.s);
    pthread_t thread;
    pthread_create(&thread, NULL, run_unit, &u);
    /* Polls every 10 ms for at most 1000 rounds, about 10 seconds, so a run that never gets to
       programming fails the next CHECK and does not hang the test. */
    for (int i = 0; i < 1000 && !programming_began(&u); ++i) {
        usleep(10000);
    }
    CHECK(programming_began(&u));
    /* The same device from a second thread while the first flashes it: refused, nothing sent. */
    varnel_result* busy = NULL;
    /* Passes no callbacks, so this run cannot disturb what the first one records in u.s. A busy
       port is refused with exit code 3, apart from the 2 of bad input. */
    CHECK(varnel_run(job, device.port, NULL, &busy) == VARNEL_OK);
    CHECK_STR(varnel_result_failure(busy), "port-busy");
    CHECK(varnel_result_refused(busy) == 1 && varnel_result_exit_code(busy) == 3);
    varnel_result_free(busy);

    /* Taken before the request, so the 3 second limit below covers the whole way until varnel_run
       has returned on the other thread. */
    const double cancelled = now_seconds();
    varnel_cancel_request(u.cancel);
    pthread_join(thread, NULL);
    CHECK(varnel_cancel_requested(u.cancel) == 1);
    CHECK_STR(varnel_result_failure(u.result), "interrupted");
    /* 130 is 128 + 2, what a shell reports for a program ended by SIGINT. */
    CHECK(varnel_result_exit_code(u.result) == 130);
    CHECK(varnel_result_ok(u.result) == 0 && varnel_result_refused(u.result) == 0);
    CHECK(u.ended - cancelled < 3.0);
    /* Leaves a late callback 100 ms to show itself before after_return is read. */
    usleep(100000);
    CHECK(!u.s.after_return);
    CHECK(sim_stop(&device) == 0);
    varnel_result_free(u.result);
    /* Freed only after the join, because the run uses it until it returns. */
    varnel_cancel_free(u.cancel);
    varnel_job_free(job);
}

static void test_two_ports(void) {
    unsigned char* image = NULL;
    const size_t size = 16 * 1024;
    const char* hex = write_hex("fw.hex", size, &image);
    sim_device devices[2];
    const char* slow[] = {"--no-fpga", "--program-delay", "5", NULL};
    if (sim_start(&devices[0], "flash0.bin", slow) != 0 ||
        sim_start(&devices[1], "flash1.bin", slow) != 0) {
        CHECK(!"both simulators started");
        return;
    }
    /* One job, run on both ports at once. */
    varnel_job* job = varnel_job_new();
    varnel_job_set_hex(job, hex);
    unit units[2];
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i) {
        /* Leaves cancel NULL, so neither run can be cancelled. */
        memset(&units[i], 0, sizeof units[i]);
        units[i].job = job;
        units[i].port = devices[i].port;
        seen_init(&units[i].s);
        pthread_create(&threads[i], NULL, run_unit, &units[i]);
    }
    /* Both threads are joined before any result is read, since each unit's ended is needed once
       the other has finished too. */
    for (int i = 0; i < 2; ++i) {
        pthread_join(threads[i], NULL);
    }
    for (int i = 0; i < 2; ++i) {
        CHECK(varnel_result_ok(units[i].result) == 1);
        CHECK(units[i].s.programmed_whole && !units[i].s.out_of_order);
        CHECK_STR(varnel_result_port(units[i].result), devices[i].port);
        check_device_holds(&devices[i], image, size, units[i].result);
        varnel_result_free(units[i].result);
    }
    /* They overlapped: each began before the other ended. */
    CHECK(units[0].s.first_call < units[1].ended && units[1].s.first_call < units[0].ended);
    varnel_job_free(job);
    free(image);
}

/* Runs one case per process, so the failure count and the scratch folder belong to that case
   alone. Exit code 0 means passed, 1 means failed checks, and 2 a wrong call or an unknown case. */
int main(int argc, char** argv) {
    static const struct {
        const char* name;
        void (*run)(void);
    } cases[] = {
        {"ports", test_ports},   {"success", test_success}, {"refused", test_refused},
        {"silent", test_silent}, {"cancel", test_cancel},   {"two-ports", test_two_ports},
    };
    if (argc != 2) {
        fprintf(stderr, "usage: %s CASE\n", argv[0]);
        return 2;
    }
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (strcmp(argv[1], cases[i].name) == 0) {
            cases[i].run();
            if (check_failures > 0) {
                fprintf(stderr, "%s: %d check(s) failed\n", argv[1], check_failures);
                return 1;
            }
            printf("%s: passed\n", argv[1]);
            return 0;
        }
    }
    fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
}
