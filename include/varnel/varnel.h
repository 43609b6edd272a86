/*
 * libvarnel: the Varnel firmware updater as a library, for test stations and lab code written in
 * C, C++, C#, LabVIEW or Python (ctypes). The same unit runner as varnel-flash: a job (the files,
 * the rate, the check, stamps, a trace file) run on one port gives one result.
 *
 *   varnel_job *job = varnel_job_new();
 *   varnel_job_set_hex(job, "fw.hex");
 *   varnel_result *result = NULL;
 *   varnel_run(job, "/dev/ttyUSB0", NULL, &result);
 *   if (!varnel_result_ok(result))
 *       fprintf(stderr, "%s: %s\n", varnel_result_failure(result), varnel_result_reason(result));
 *   varnel_result_free(result);
 *   varnel_job_free(job);
 *
 * Rules that hold for every call:
 * - Handles are opaque; each is freed by its own _free call (NULL is accepted and ignored).
 * - Every string the library hands out is UTF-8 (paths as the system gives them) and belongs to
 *   the handle it came from: valid until that handle is freed. Strings passed in are copied.
 * - Nothing the library does throws or aborts across this interface; a fault of the caller's
 *   input is told in the result (varnel_result_refused), with nothing sent to any port.
 * - Any number of jobs may run at once on different ports, each from its own thread. A job,
 *   result or port list may be read from several threads at once, but not changed while another
 *   thread uses it.
 */
#ifndef VARNEL_VARNEL_H
#define VARNEL_VARNEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(VARNEL_BUILDING_LIBRARY)
#define VARNEL_API __declspec(dllexport)
#else
#define VARNEL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VARNEL_API __attribute__((visibility("default")))
#else
#define VARNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interface this header describes. It grows by new calls only; a change that breaks a caller
 * built against an older header raises it (and the library's SONAME). */
#define VARNEL_API_VERSION 1

/* The library's own version, "MAJOR.MINOR.PATCH" (the programs' version). */
VARNEL_API const char* varnel_version(void);
/* VARNEL_API_VERSION of the library loaded: a caller may check it against its header's. */
VARNEL_API int varnel_api_version(void);

/* What calls that make something return. */
typedef enum varnel_status {
    VARNEL_OK = 0,
    VARNEL_EINVAL = -1, /* a NULL handle or out-pointer, or a value no call takes */
    VARNEL_ENOMEM = -2  /* the library could not allocate what it needs */
} varnel_status;

/* ---- Ports ------------------------------------------------------------------------------- */

/* One serial port of this machine. Strings are "" where the system tells nothing. */
typedef struct varnel_port {
    const char* path;         /* what varnel_run takes: "/dev/ttyUSB0", "COM3" */
    const char* com_name;     /* "COM3"; on Linux the port's place in the port table, or "" */
    const char* device;       /* the device itself: two names of one port have the same one */
    const char* stable_name;  /* the name that survives replugging (/dev/serial/by-id/...) */
    const char* usb_vid;      /* "0403" (lower-case hex); "" when not a USB adapter */
    const char* usb_pid;      /* "6001" */
    const char* serial;       /* the adapter's USB serial number */
    const char* manufacturer; /* "FTDI" */
    const char* product;      /* "FT232R USB UART" (Windows: the device manager's name) */
    const char* driver;       /* "ftdi_sio", "cdc_acm", ... */
    int latency_timer_ms;     /* the adapter's latency timer; -1 where the system shows none */
    int console;              /* 1: the kernel writes its console there (never flash it) */
    int present;              /* 1: the system has the port now */
} varnel_port;

/* The ports of this machine, in the order varnel-flash --list-ports shows them: *ports gets an
 * array of *count pointers (followed by a NULL), freed with varnel_ports_free. New fields are
 * only ever added at the end of varnel_port, so the array holds pointers, not structures. */
VARNEL_API int varnel_list_ports(varnel_port*** ports, size_t* count);
VARNEL_API void varnel_ports_free(varnel_port** ports);

/* ---- Jobs -------------------------------------------------------------------------------- */

/* What a run does before any change. */
typedef enum varnel_check {
    VARNEL_CHECK_UPDATE = 0,         /* erase, program, verify, start the application */
    VARNEL_CHECK_VERIFY = 1,         /* only compare the device's firmware with the file */
    VARNEL_CHECK_SKIP_IF_CURRENT = 2 /* compare first; update only when they differ */
} varnel_check;

/* What one unit gets done; the same job may be run on many ports, at once. The setters copy
 * their arguments and check nothing but the handle: a job's faults are found by varnel_run,
 * which refuses it with the reason before anything is sent. They return VARNEL_OK, or
 * VARNEL_EINVAL for a NULL job, VARNEL_ENOMEM. */
typedef struct varnel_job varnel_job;

VARNEL_API varnel_job* varnel_job_new(void); /* NULL when out of memory */
VARNEL_API void varnel_job_free(varnel_job* job);
/* The microcontroller's firmware, an Intel HEX file (required). */
VARNEL_API int varnel_job_set_hex(varnel_job* job, const char* path);
/* The FPGA files the started application pulls: both or neither (NULL, NULL). */
VARNEL_API int varnel_job_set_fpga(varnel_job* job, const char* algo_path, const char* data_path);
/* The line's rate in baud: one of the rates varnel-flash --baud takes (default 460800). */
VARNEL_API int varnel_job_set_baud(varnel_job* job, uint32_t rate);
/* A varnel_check value (default VARNEL_CHECK_UPDATE). */
VARNEL_API int varnel_job_set_check(varnel_job* job, int check);
/* With the FPGA files: the longest the application may go without asking for data (default
 * 30000 ms). */
VARNEL_API int varnel_job_set_fpga_timeout_ms(varnel_job* job, uint32_t milliseconds);
/* The run's diagnostic trace goes to this file (made anew by each run); NULL: no trace. Give
 * each job that runs at once a file of its own. */
VARNEL_API int varnel_job_set_trace(varnel_job* job, const char* path);
/* A value stamped into every unit, as varnel-flash --stamp takes it: "ADDRESS,FORMAT,SOURCE",
 * e.g. "0x9D07FFF0,u32le,counter:1000". Each call adds one. */
VARNEL_API int varnel_job_add_stamp(varnel_job* job, const char* stamp);
/* The file that hands out counter and list values once, ever (--stamp-state); NULL: none. */
VARNEL_API int varnel_job_set_stamp_state(varnel_job* job, const char* path);

/* ---- Running a job ----------------------------------------------------------------------- */

/* A request to end a run as interrupted (as Ctrl-C ends varnel-flash). varnel_cancel_request
 * only sets an atomic flag: it may be called from any thread and from a signal handler. One
 * cancel may serve several runs; once requested it stays requested. */
typedef struct varnel_cancel varnel_cancel;

VARNEL_API varnel_cancel* varnel_cancel_new(void);
VARNEL_API void varnel_cancel_request(varnel_cancel* cancel);
VARNEL_API int varnel_cancel_requested(const varnel_cancel* cancel);
/* No run may be using it any more. */
VARNEL_API void varnel_cancel_free(varnel_cancel* cancel);

/* What a run tells as it goes. Every callback runs on the thread that called varnel_run, before
 * varnel_run returns, never after; the strings are valid during the call only. Any member may
 * be NULL. */
#define VARNEL_CALLBACKS_VERSION 1
typedef struct varnel_callbacks {
    unsigned int version; /* VARNEL_CALLBACKS_VERSION */
    void* user_data;      /* handed to every callback */
    /* Where the update stands: step is "opening-port", "connecting", "checking-firmware",
     * "erasing", "programming" (done and total in HEX records), "verifying",
     * "starting-application", "serving-algo" or "serving-data" (bytes of that FPGA file). A step is
     * told first with done = total = 0; within a step done only grows, and a part done whole is
     * told at its total. */
    void (*progress)(void* user_data, const char* step, uint64_t done, uint64_t total);
    /* A sentence of the update, as the dialog's log box shows it. */
    void (*sentence)(void* user_data, const char* text);
    /* A hint about the link (at most one per run): what slows the answers, how to fix it. */
    void (*hint)(void* user_data, const char* text);
    /* Ends the run as interrupted once requested; NULL: the run is not cancelled. */
    varnel_cancel* cancel;
} varnel_callbacks;

/* Initialises a varnel_callbacks: VARNEL_CALLBACKS_INIT, or varnel_callbacks_init. */
#define VARNEL_CALLBACKS_INIT \
    { VARNEL_CALLBACKS_VERSION, NULL, NULL, NULL, NULL, NULL }
VARNEL_API void varnel_callbacks_init(varnel_callbacks* callbacks);

typedef struct varnel_result varnel_result;

/* Runs the job on the port on this thread until the update ends; the port is closed and the
 * trace written when it returns. port is a path ("/dev/ttyUSB0", "COM3") or a selector that
 * names one adapter ("serial:A10K3XYZ", "usb:0403:6001"); callbacks may be NULL. *result gets
 * the run's result (free it with varnel_result_free) whenever VARNEL_OK is returned, however the
 * update ended; VARNEL_EINVAL (NULL job or result pointer) and VARNEL_ENOMEM leave it NULL. */
VARNEL_API int varnel_run(const varnel_job* job, const char* port,
                          const varnel_callbacks* callbacks, varnel_result** result);

/* ---- Results ----------------------------------------------------------------------------- */

/* 1 when the device holds the firmware as asked (updated, already current, or matching). */
VARNEL_API int varnel_result_ok(const varnel_result* result);
/* 1 when the job was refused before anything was sent: a bad job, a missing or unreadable file,
 * a HEX file that does not load, a port that names nothing; varnel_result_reason says why. */
VARNEL_API int varnel_result_refused(const varnel_result* result);
/* How it failed, by the names varnel-flash --json uses: "none", "no-response",
 * "port-not-opened", "verification-failed", "interrupted", "input" (refused), ... */
VARNEL_API const char* varnel_result_failure(const varnel_result* result);
/* The problem in words, as varnel-flash prints it on standard error; "" when there was none. */
VARNEL_API const char* varnel_result_reason(const varnel_result* result);
/* varnel-flash's exit code for the same run: 0, 1 device failed, 2 refused input, 3 port not
 * opened, 130 interrupted. */
VARNEL_API int varnel_result_exit_code(const varnel_result* result);
/* The port's name as the run used it. */
VARNEL_API const char* varnel_result_port(const varnel_result* result);
/* How long the run took, in seconds. */
VARNEL_API double varnel_result_seconds(const varnel_result* result);
/* The bytes that went to the device: the flash image once programmed, plus FPGA bytes served. */
VARNEL_API uint64_t varnel_result_bytes_written(const varnel_result* result);
/* 1 and *crc set when the device was shown to hold the file's image (its CRC-16); 0 otherwise. */
VARNEL_API int varnel_result_crc(const varnel_result* result, uint16_t* crc);
/* 1 when a comparison found the file's firmware already on the device (nothing was changed). */
VARNEL_API int varnel_result_firmware_current(const varnel_result* result);
/* The sentences of the run, in order, and its hints. */
VARNEL_API size_t varnel_result_sentence_count(const varnel_result* result);
VARNEL_API const char* varnel_result_sentence(const varnel_result* result, size_t index);
VARNEL_API size_t varnel_result_hint_count(const varnel_result* result);
VARNEL_API const char* varnel_result_hint(const varnel_result* result, size_t index);
/* The values stamped into this unit: address ("0x9D07FFF0"), format ("u32le") and value ("1003")
 * of each, in the job's order. A unit that failed keeps the values it was given. */
VARNEL_API size_t varnel_result_stamp_count(const varnel_result* result);
VARNEL_API const char* varnel_result_stamp_address(const varnel_result* result, size_t index);
VARNEL_API const char* varnel_result_stamp_format(const varnel_result* result, size_t index);
VARNEL_API const char* varnel_result_stamp_value(const varnel_result* result, size_t index);
VARNEL_API void varnel_result_free(varnel_result* result);

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_VARNEL_H */
