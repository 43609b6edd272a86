// Win32 backend: being written.
