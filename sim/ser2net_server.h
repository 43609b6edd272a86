// A real ser2net serving one serial device (a test's pty) on 127.0.0.1 only: telnet with RFC 2217
// on one port and raw TCP on another, both free ports chosen here. It runs in the foreground with
// a configuration file written here (never the system's), and stops with this object, or with
// the test program if that dies first.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

class CSer2netServer {
  public:
    // deviceSettings: the line ser2net sets up when a client connects, in its own form
    // ("115200n81"; RFC 2217 clients change it).
    explicit CSer2netServer(std::string devicePath, std::string deviceSettings = "115200n81");
    ~CSer2netServer();
    CSer2netServer(const CSer2netServer&) = delete;
    CSer2netServer& operator=(const CSer2netServer&) = delete;

    // Starts ser2net and waits until both ports listen. False with the reason in LastError. The
    // kernel ends ser2net when the thread that started it ends: start it on the test's thread.
    bool Start();
    const std::string& LastError() const { return Error; }
    std::string Rfc2217Url() const;
    std::string SocketUrl() const;

    // Ends it at once (SIGKILL), as a server that crashes or a machine that goes away; its
    // connections end with it. Any thread.
    void Kill();
    // Ends it with SIGTERM (SIGKILL after 2 s) and waits for it. Any thread.
    void Stop();
    // What ser2net wrote (its -d log).
    std::string Output() const;

  private:
    bool StartOnce();
    bool Listening(unsigned port) const;
    void End(int signal);

    std::string Device;
    std::string DeviceSettings;
    std::string Folder;  // the configuration and the log
    unsigned TelnetPort = 0;
    unsigned RawPort = 0;
    std::string Error;
    mutable std::mutex Lock;  // guards Child
    pid_t Child = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
unsigned FreeLoopbackPort();
